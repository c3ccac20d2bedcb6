// server.cfg: the operator settings, one table of rows.
#include <cstdlib>

#include "settings/server_settings.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::CountingConsole console;
    ServerSettings settings;
    loadServerSettings(platform::systemFiles(),
                       fuzzsupport::writeScratchFile("server.cfg", data, size), settings, console);
    // A data file never takes the place of one of the server's own files.
    for (const std::string* f : {&settings.banFile, &settings.recordFile})
        if (*f == "config.cfg" || *f == "whitelist.txt" || *f == "server.cfg") std::abort();
    return 0;
}
