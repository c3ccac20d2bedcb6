/*
 * Fills one ProcessFiles: the configuration and auth settings are loaded and linked before the
 * whitelist, whose load is handed both; the messages come last.
 */
#include "shell/process_files.h"

#include "platform/files.h"

void loadProcessFiles(platform::Files& files, const std::string& folder, platform::Console& console,
                      ProcessFiles& out) {
    out.config.load(files, folder);
    loadAuthSettings(files, folder, "auth.cfg", out.auth, console);
    loadServerSettings(files, platform::pathIn(folder, "server.cfg"), out.settings, console);
    out.config.useAuthSettings(&out.auth);
    out.whitelist.load(files, folder, out.config, out.auth, console);
    out.messages.load(files, folder, console);
}
