/*
 * Carries out the account words on one of two stores, chosen by whether shared_ is set. Each
 * changing word parses its arguments, translates the name into a key and checks isRegistered
 * before it touches anything. Without shared accounts the file's text is read whole, edited in
 * memory and handed to write, which replaces the file and then the loaded list. With them the
 * change goes out through shared_->change, and for a new password or a removal only after
 * removeFromFile has succeeded.
 */
#include "accounts/account_book.h"

#include "accounts/account_words.h"
#include "accounts/whitelist.h"
#include "accounts/whitelist_text.h"
#include "settings/server_config.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// The whole file is read into memory to be edited: past this it is no
// whitelist a person keeps by hand.
constexpr std::size_t kMaxWhitelistBytes = 64 * 1024 * 1024;

}  // namespace

// Apart from dir, only references and a pointer are kept, so the objects behind them must outlive
// the book.
AccountBook::AccountBook(platform::Files& files, std::string dir, const ServerConfig& config,
                         const AuthSettings& auth, Whitelist& whitelist,
                         const SharedAccounts* shared)
    : files_(files), dir_(std::move(dir)), config_(config), auth_(auth), whitelist_(whitelist),
      shared_(shared) {}

// Expects a translated key. With shared accounts they alone decide: a name found only in the
// whitelist counts as unregistered.
bool AccountBook::isRegistered(const std::string& key) const {
    if (shared_) return shared_->accounts.count(key) != 0;
    std::string hash;
    return whitelist_.find(key, hash);
}

bool AccountBook::readFile(std::string& text, std::string& error) {
    text.clear();
    bool tooBig = false;
    const std::string path = platform::pathIn(dir_, whitelist_.fileName);
    platform::FileStatus st = files_.read(path, [&](std::string_view chunk) {
        // The size is tested before the append, so text never grows past the limit; a chunk that
        // fills it to exactly 64 MiB still passes.
        if (text.size() + chunk.size() > kMaxWhitelistBytes) {
            tooBig = true;
            return false;
        }
        text.append(chunk);
        return true;
    });
    // Tested before the status, so that a read stopped on purpose is reported by its size and not
    // by whatever status the stop left.
    if (tooBig) {
        error = "it is over " + std::to_string(kMaxWhitelistBytes / (1024 * 1024)) + " MiB";
        return false;
    }
    if (st.missing()) {
        text.clear();
        return true;
    }
    if (!st.ok()) {
        error = st.error;
        return false;
    }
    return true;
}

std::string AccountBook::write(const std::string& text) {
    platform::FileStatus st = files_.replace(platform::pathIn(dir_, whitelist_.fileName), text);
    if (!st.ok()) return st.error;
    platform::CapturingConsole quiet;  // the load lines belong to start and reload
    // The new text is loaded into a separate list, so whitelist_ keeps its old content if the
    // replace or the load fails.
    Whitelist fresh(whitelist_.fileName);
    if (!fresh.load(files_, dir_, config_, auth_, quiet)) return "it cannot be read back";
    whitelist_ = std::move(fresh);
    return "";
}

std::string AccountBook::removeFromFile(const std::string& name) {
    std::string hash;
    // The loaded list is asked first, so a name it does not hold costs no file read and counts as
    // success.
    if (!whitelist_.find(config_.translate(name), hash)) return "";
    std::string text, error;
    if (!readFile(text, error)) return whitelist_.fileName + ": " + error;
    const NameKey key = [this](const std::string& n) { return config_.translate(n); };
    int removed = 0;
    std::string edited = whitelistWithout(text, name, key, removed);
    if (removed == 0) return "";
    if (std::string why = write(edited); !why.empty())
        return whitelist_.fileName + " not written: " + why;
    return "";
}

std::vector<std::string> AccountBook::registerPlayer(const std::string& args) {
    AccountArgs a;
    if (std::string why =
            parseAccountArgs(args, AccountWordTakes::nameAndPassword, "register NAME PASSWORD", config_, a);
        !why.empty())
        return {why};
    // The translated key serves look-ups and the shared accounts, while the name as typed goes
    // into the file text and the replies.
    const std::string key = config_.translate(a.name);
    if (isRegistered(key))
        return {"Refused: " + a.name + " is registered already (password changes it)"};
    if (shared_) {
        const std::string hash = passwordHash(a.password, auth_);
        if (hash.empty()) return {"Not registered: auth.cfg has no usable hash salts"};
        shared_->change(store::StoreChange::accountSet(
            key, Account{hash, shared_->nowUnixMs(), shared_->serverName}));
        return {"Registered " + a.name};
    }
    std::string text, error;
    if (!readFile(text, error)) return {"Not registered: " + whitelist_.fileName + ": " + error};
    const NameKey keyOf = [this](const std::string& n) { return config_.translate(n); };
    if (std::string why = write(whitelistWithPassword(text, a.name, a.password, keyOf)); !why.empty())
        return {"Not registered: " + whitelist_.fileName + " not written: " + why};
    return {"Registered " + a.name};
}

std::vector<std::string> AccountBook::changePassword(const std::string& args) {
    AccountArgs a;
    if (std::string why =
            parseAccountArgs(args, AccountWordTakes::nameAndPassword, "password NAME PASSWORD", config_, a);
        !why.empty())
        return {why};
    const std::string key = config_.translate(a.name);
    if (!isRegistered(key)) return {"Refused: " + a.name + " is not registered"};
    const std::string changed = "Password of " + a.name + " changed; it holds from the next login";
    if (shared_) {
        const std::string hash = passwordHash(a.password, auth_);
        if (hash.empty()) return {"Password not changed: auth.cfg has no usable hash salts"};
        // The file is edited before the shared account changes. The other way round, a failed edit
        // would answer that the password was not changed when it already was.
        if (std::string why = removeFromFile(a.name); !why.empty())
            return {"Password not changed: " + why};
        shared_->change(store::StoreChange::accountSet(
            key, Account{hash, shared_->nowUnixMs(), shared_->serverName}));
        return {changed};
    }
    std::string text, error;
    if (!readFile(text, error)) return {"Password not changed: " + whitelist_.fileName + ": " + error};
    const NameKey keyOf = [this](const std::string& n) { return config_.translate(n); };
    if (std::string why = write(whitelistWithPassword(text, a.name, a.password, keyOf)); !why.empty())
        return {"Password not changed: " + whitelist_.fileName + " not written: " + why};
    return {changed};
}

std::vector<std::string> AccountBook::unregisterPlayer(const std::string& args) {
    AccountArgs a;
    if (std::string why = parseAccountArgs(args, AccountWordTakes::name, "unregister NAME", config_, a);
        !why.empty())
        return {why};
    const std::string key = config_.translate(a.name);
    if (!isRegistered(key)) return {"Refused: " + a.name + " is not registered"};
    const std::string done = "Unregistered " + a.name + "; a connected player stays until they leave";
    if (shared_) {
        // As with a new password, the file goes first: if its entry cannot be removed, the shared
        // account stays and the reply is true.
        if (std::string why = removeFromFile(a.name); !why.empty())
            return {"Not unregistered: " + why};
        shared_->change(store::StoreChange::accountRemoved(key));
        return {done};
    }
    std::string text, error;
    if (!readFile(text, error)) return {"Not unregistered: " + whitelist_.fileName + ": " + error};
    const NameKey keyOf = [this](const std::string& n) { return config_.translate(n); };
    int removed = 0;
    std::string edited = whitelistWithout(text, a.name, keyOf, removed);
    // The check above asked the loaded list, and the file may have been edited since. Nothing is
    // written then, and the operator is told, whereas removeFromFile treats the same case as
    // success.
    if (removed == 0)
        return {"Not unregistered: " + a.name + " is not in " + whitelist_.fileName +
                " any more (reload reads it again)"};
    if (std::string why = write(edited); !why.empty())
        return {"Not unregistered: " + whitelist_.fileName + " not written: " + why};
    return {done};
}

std::vector<std::string> AccountBook::list(const std::string& part) const {
    std::vector<std::string> out;
    const std::string wanted = config_.translate(part);
    auto take = [&](const std::string& key, const std::string& shown) {
        if (key.find(wanted) != std::string::npos) out.push_back(shown);
    };
    if (shared_) {
        for (const auto& [key, account] : shared_->accounts) take(key, key);
    } else {
        const std::vector<std::string>& written = whitelist_.namesAsWritten;
        // Both lists run in step by index; where no written form exists for an entry, its
        // translated name is shown.
        for (std::size_t i = 0; i < whitelist_.names.size(); ++i)
            take(whitelist_.names[i], i < written.size() ? written[i] : whitelist_.names[i]);
    }
    // Counted before the total line joins the list, so one match gives "1 registered player" and
    // none gives "0 registered players".
    const std::size_t n = out.size();
    out.push_back(std::to_string(n) + (n == 1 ? " registered player" : " registered players"));
    return out;
}
