// The account cache and the server's own edits of whitelist.txt. The input
// is a cache file, or (first byte odd) a whitelist text, a name and a
// password separated by NUL bytes: the edited file must load as the old one
// with exactly that change.
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/account_cache.h"
#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "accounts/whitelist_text.h"
#include "settings/server_config.h"
#include "support/harness.h"

namespace {

using namespace fuzzsupport;

// Shared by all inputs of the process. The first call of config() fills auth, and loaded() and
// passwordHash read it afterwards, so config() has to run before auth is used; in checkEdits the
// first loaded() call sees to that.
CountingConsole console;
AuthSettings auth;

ServerConfig& config() {
    // Built on the first call and kept until the process ends. The installation is written first
    // because both loads below read its files.
    static ServerConfig* c = [] {
        writeInstallation();
        loadAuthSettings(scratchFolder() + "auth.cfg", auth, console);
        auto* made = new ServerConfig(scratchFolder() + "config.cfg");
        made->load();
        made->useAuthSettings(&auth);
        return made;
    }();
    return *c;
}

// Each call overwrites the same scratch file, so the parsed list is returned by value and earlier
// results stay usable for comparison.
Whitelist loaded(const std::string& text) {
    Whitelist list(writeScratchFile("whitelist.fuzz",
                                    reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    list.load(config(), auth, console);
    return list;
}

// Names and passwords as the console words let them through.
bool lineSafe(std::string_view s) {
    // A line break inside a name or password would spread one whitelist entry over two lines.
    return !s.empty() && s.size() <= 254 && s.find_first_of("\r\n") == std::string_view::npos;
}

void checkEdits(std::string_view input) {
    std::size_t a = input.find('\0');
    if (a == std::string_view::npos) return;
    std::size_t b = input.find('\0', a + 1);
    if (b == std::string_view::npos) return;
    const std::string text(input.substr(0, a));
    const std::string name(input.substr(a + 1, b - a - 1));
    const std::string password(input.substr(b + 1));
    if (!lineSafe(name) || !lineSafe(password)) return;
    const NameKey key = [](const std::string& n) { return config().translate(n); };

    const Whitelist before = loaded(text);
    const std::string edited = whitelistWithPassword(text, name, password, key);
    // It ends as the old text did: a last line without its line end stays so.
    const bool endedInLf = text.empty() || text.back() == '\n';
    if (edited.empty() || (edited.back() == '\n') != endedInLf) std::abort();
    const Whitelist after = loaded(edited);
    const std::string hash = passwordHash(password, auth);
    std::size_t i = 0;
    bool changed = false;
    for (; i < before.names.size(); ++i) {
        if (i >= after.names.size() || after.names[i] != before.names[i]) std::abort();
        const bool target = !changed && before.names[i] == key(name);
        if (after.passwordHashes[i] != (target ? hash : before.passwordHashes[i])) std::abort();
        changed = changed || target;
    }
    if (after.names.size() != before.names.size() + (changed ? 0 : 1)) std::abort();
    if (!changed && (after.names.back() != key(name) || after.passwordHashes.back() != hash))
        std::abort();

    int removed = 0;
    const Whitelist without = loaded(whitelistWithout(text, name, key, removed));
    std::size_t kept = 0;
    for (const std::string& n : before.names) {
        if (n == key(name)) continue;
        if (kept >= without.names.size() || without.names[kept] != n) std::abort();
        ++kept;
    }
    if (kept != without.names.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && (input[0] & 1)) {
        checkEdits(input.substr(1));
        return 0;
    }
    AccountList accounts;
    std::string error;
    // An accepted cache must read back with as many accounts; a refused one must leave the list
    // empty and give an error text.
    if (readAccountCache(input, accounts, error)) {
        AccountList again;
        if (!readAccountCache(accountCacheText(accounts), again, error)) std::abort();
        if (again.size() != accounts.size()) std::abort();
    } else if (!accounts.empty() || error.empty()) {
        std::abort();
    }
    return 0;
}
