// Registered players where a database holds them: the list logins look in,
// its local cache file and whitelist.txt's import into it. Without a
// database whitelist.txt is the list, as it always was.
#include "accounts/account_cache.h"
#include "accounts/whitelist.h"
#include "core/korvak_server.h"

namespace {

// A cache is a few dozen bytes an account; past this it is no cache this
// server wrote.
constexpr std::size_t kMaxCacheBytes = 256 * 1024 * 1024;

}  // namespace

bool KorvakServer::findAccount(const std::string& key, std::string& hash) const {
    if (!sharesAccounts()) return whitelist.find(key, hash);
    auto it = accounts.find(key);
    if (it == accounts.end()) return false;
    hash = it->second.hash;
    return true;
}

void KorvakServer::loadAccountCache() {
    if (!sharesAccounts()) return;
    const std::string& name =
        settings.accountCache.empty() ? std::string(kDefaultAccountCache) : settings.accountCache;
    accountCachePath = platform::pathIn(dir, name);
    std::string text;
    bool tooBig = false;
    platform::FileStatus st = files.read(accountCachePath, [&](std::string_view chunk) {
        if (text.size() + chunk.size() > kMaxCacheBytes) {
            tooBig = true;
            return false;
        }
        text.append(chunk);
        return true;
    });
    if (st.missing()) return;
    std::string error;
    AccountList cached;
    if (tooBig) error = "over " + std::to_string(kMaxCacheBytes / (1024 * 1024)) + " MiB";
    else if (!st.ok()) error = st.error;
    else if (readAccountCache(text, cached, error)) {
        accounts = std::move(cached);
        console.write("loaded " + std::to_string(accounts.size()) + " accounts from " + name +
                      "\n");
        return;
    }
    // Rewritten from the database's accounts once it answers.
    console.write("Ignored the account cache " + name + ": " + error +
                  "; registered players come from " + whitelist.fileName +
                  " until the database answers\n");
}

void KorvakServer::keepAccountCache(bool wait) {
    if (accountCachePath.empty()) return;
    if (accountsKept.writing) {
        if (!files.finished(accountCacheWrite, wait)) return;
        accountsKept.writing = false;
        const platform::FileStatus& st = accountCacheWrite.status;
        if (st.ok()) {
            if (accountsKept.failing) console.write("account cache written again\n");
            accountsKept.failing = false;
        } else {
            if (!accountsKept.failing)
                console.write("account cache not written: " + st.error +
                              "; tried again at the next change\n");
            accountsKept.failing = true;
        }
    }
    // The files layer does one background write at a time; a second one
    // would be done in the loop. The record file's is a minute's at most.
    if (!accountsKept.unsaved || recordsKept.writing) return;
    accountsKept.unsaved = false;
    accountsKept.writing = true;
    accountCacheWrite = files.replaceInBackground(accountCachePath, accountCacheText(accounts));
    if (wait) keepAccountCache(true);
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
        if (hash.empty() || accounts.count(key)) continue;
        applyKeptChange(store::StoreChange::accountAdded(key, Account{hash, now, settings.serverName}),
                        store::ChangeOrigin::own);
        ++added;
    }
    if (added)
        out.write("imported " + std::to_string(added) + (added == 1 ? " player" : " players") +
                  " of " + whitelist.fileName + " into the shared accounts\n");
}
