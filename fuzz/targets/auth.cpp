// auth.cfg: the shared key and the password-hash salts.
#include <cstdlib>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::CountingConsole console;
    AuthSettings settings;
    loadAuthSettings(fuzzsupport::writeScratchFile("auth.cfg", data, size), settings, console);
    // Invalid settings fail closed: no password hash can be made with them.
    std::string hash = passwordHash("pw", settings);
    if (settings.valid != !hash.empty()) std::abort();
    return 0;
}
