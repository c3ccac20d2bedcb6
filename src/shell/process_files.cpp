#include "shell/process_files.h"

#include "files/load_problems.h"
#include "platform/console.h"
#include "platform/files.h"

void loadProcessFiles(platform::Files& files, const std::string& folder, platform::Console& console,
                      ProcessFiles& out, LoadProblems* problems) {
    // Every name is refused after a config.cfg that could not be read, so
    // the start says why, which it never did.
    LoadProblems configProblems;
    out.config.load(files, folder, problems ? problems : &configProblems);
    for (const LoadProblem& p : configProblems.list()) console.write(problemLine(p) + "\n");
    loadAuthSettings(files, folder, "auth.cfg", out.auth, console, problems);
    loadServerSettings(files, platform::pathIn(folder, "server.cfg"), out.settings, console, problems);
    out.config.useAuthSettings(&out.auth);
    out.whitelist.load(files, folder, out.config, out.auth, console, problems);
    out.messages.load(files, folder, console, problems);
}
