// The shared accounts' local copy: read at start, so a server whose
// database is away still admits its registered players, and written in the
// background after a change.
#include "accounts/account_cache.h"
#include "kept/kept_state.h"

namespace kept {

namespace {

// A cache is a few dozen bytes an account; past this it is no cache this
// server wrote.
constexpr std::size_t kMaxCacheBytes = 256 * 1024 * 1024;

}  // namespace

void KeptState::loadAccountCache(const std::string& whitelistName) {
    if (!sharesAccounts()) return;
    const std::string& cache = setup_.settings.accountCache;
    const std::string& name = cache.empty() ? std::string(kDefaultAccountCache) : cache;
    accountCachePath_ = platform::pathIn(setup_.dir, name);
    std::string text;
    bool tooBig = false;
    platform::FileStatus st = setup_.files.read(accountCachePath_, [&](std::string_view chunk) {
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
        accounts_ = std::move(cached);
        setup_.console.write("loaded " + std::to_string(accounts_.size()) + " accounts from " +
                             name + "\n");
        return;
    }
    // Rewritten from the database's accounts once it answers.
    setup_.console.write("Ignored the account cache " + name + ": " + error +
                         "; registered players come from " + whitelistName +
                         " until the database answers\n");
}

void KeptState::keepAccountCache(platform::Wait wait) {
    if (accountCachePath_.empty()) return;
    platform::Files& files = setup_.files;
    if (accountFlags_.writing) {
        if (!files.finished(accountCacheWrite_, wait)) return;
        accountFlags_.writing = false;
        const platform::FileStatus& st = accountCacheWrite_.status;
        if (st.ok()) {
            if (accountFlags_.failing) setup_.console.write("account cache written again\n");
            accountFlags_.failing = false;
        } else {
            if (!accountFlags_.failing)
                setup_.console.write("account cache not written: " + st.error +
                                     "; tried again at the next change\n");
            accountFlags_.failing = true;
        }
    }
    // The files layer does one background write at a time; a second one
    // would be done in the loop. The record file's is a minute's at most.
    if (!accountFlags_.unsaved || recordFlags_.writing) return;
    accountFlags_.unsaved = false;
    accountFlags_.writing = true;
    accountCacheWrite_ = files.replaceInBackground(accountCachePath_, accountCacheText(accounts_));
    if (wait == platform::Wait::untilDone) keepAccountCache(platform::Wait::untilDone);
}

}  // namespace kept
