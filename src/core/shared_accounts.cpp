// Registered players where a database holds them: the list logins look in
// and whitelist.txt's import into it (the accounts themselves and their
// cache file are the kept state's). Without a database whitelist.txt is the
// list, as it always was.
#include "accounts/whitelist.h"
#include "core/korvak_server.h"

bool KorvakServer::findAccount(const std::string& key, std::string& hash) const {
    if (!sharesAccounts()) return whitelist.find(key, hash);
    auto it = kept.accounts().find(key);
    if (it == kept.accounts().end()) return false;
    hash = it->second.hash;
    return true;
}

void KorvakServer::importWhitelist(platform::Console& out) {
    whitelistImported = true;
    if (!sharesAccounts()) return;
    const std::int64_t now = clock.unixMs();
    std::size_t added = 0;
    for (std::size_t i = 0; i < whitelist.names.size(); ++i) {
        const std::string& key = whitelist.names[i];
        const std::string& hash = whitelist.passwordHashes[i];
        // The first entry of a name is the one a login used; an empty hash
        // (auth.cfg unusable) admits nobody and is not shared.
        if (hash.empty() || kept.accounts().count(key)) continue;
        kept.apply(store::StoreChange::accountAdded(key, Account{hash, now, settings.serverName}),
                   kept::Origin::own);
        ++added;
    }
    if (added)
        out.write("imported " + std::to_string(added) + (added == 1 ? " player" : " players") +
                  " of " + whitelist.fileName + " into the shared accounts\n");
}
