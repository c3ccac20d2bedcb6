// config.cfg as the server reads it at start and at every reload.
#include <cstdlib>

#include "settings/server_config.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ServerConfig config(fuzzsupport::writeScratchFile("config.cfg", data, size));
    config.load();
    // A reload reads over the values already there.
    config.load();
    for (const char* name : {"", "Admin", "ABC_xyz019", "\xE9\x80\xFF"}) {
        std::string t = config.translate(name);
        if (t.size() != std::string(name).size()) std::abort();
    }
    return 0;
}
