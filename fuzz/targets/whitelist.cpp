// whitelist.txt: pairs of name and password lines.
#include <cstdlib>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "settings/server_config.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzsupport;
    static CountingConsole console;
    static AuthSettings auth;
    // Built once and kept for later inputs. auth is filled before its address goes to the config,
    // and it is static too, so that pointer stays valid between runs.
    static ServerConfig* config = [] {
        writeInstallation();
        loadAuthSettings(scratchFolder() + "auth.cfg", auth, console);
        auto* c = new ServerConfig(scratchFolder() + "config.cfg");
        c->load();
        c->useAuthSettings(&auth);
        return c;
    }();
    Whitelist list(writeScratchFile("whitelist.fuzz", data, size));
    list.load(*config, auth, console);
    // Names and hashes are parallel lists, so differing lengths would pair a name with the wrong
    // hash or none.
    if (list.names.size() != list.passwordHashes.size()) std::abort();
    std::string hash;
    for (const auto& name : list.names)
        if (!list.find(name, hash)) std::abort();
    list.find("admin", hash);
    list.find("", hash);
    return 0;
}
