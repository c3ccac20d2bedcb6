// Where the bans, the player records and the accounts change. Every change,
// whether made here (a ban, an unban, a record made at login, a kill, a
// medal, an account), read from the shared database or restored by a live
// upgrade, passes through
// applyKeptChange, which does to the map, the kept file, the database queue
// and the event sink what the change's origin calls for.
#include "core/korvak_server.h"

namespace {

std::string_view muteNameOf(const std::string& muteKey) {
    return std::string_view(muteKey).substr(store::kMuteKeyPrefixBytes);
}

}  // namespace

PlayerRecord* KorvakServer::applyKeptChange(const store::StoreChange& change,
                                            store::ChangeOrigin origin) {
    using Kind = store::StoreChange::Kind;
    PlayerRecord* record = store::applyChange(change, bans, players, accounts);
    if (change.touchesBans()) indexBan(change.key);

    // An upgrade's state was saved, queued and told of by the process that
    // made it; it carries the files' unsaved marks and the queue itself.
    if (origin == store::ChangeOrigin::handover) return record;

    // Every change from here on is one the kept files do not have yet: in
    // the journal, so a crash before the file's next rewrite (or the
    // database's answer) loses none of it. An own change is numbered by the
    // database queue first, and its line carries the number: the database
    // writes nothing before the next pass, and a start after a crash sends
    // what it had not taken again. Accounts have no journal: the database
    // holds them and the account cache is what a restart reads.
    if (origin == store::ChangeOrigin::own && sharedStore) {
        store::StoreChange numbered = change;
        numbered.seq = sharedStore->queueChange(change);
        if (!change.touchesAccounts()) journalChange(numbered);
    } else if (origin != store::ChangeOrigin::journal && !change.touchesAccounts()) {
        journalChange(change);
    }

    if (change.touchesAccounts()) {
        accountsKept.unsaved = true;  // the cache, written in the background
    } else if (!change.touchesBans()) {
        recordsKept.unsaved = true;  // written by the status job
    } else if (keptBatch_) {
        keptBatchBans_ = true;
    } else {
        writeBans();
    }

    if (origin != store::ChangeOrigin::own) return record;
    switch (change.kind) {
        // A mute is kept as a ban entry but told as what it is.
        case Kind::Ban:
            if (store::isMuteKey(change.key))
                events.emit(events::Mute{muteNameOf(change.key), change.ban.by, change.ban.reason,
                                         change.ban.untilUnixMs});
            else
                events.emit(events::Ban{change.key, change.ban.by, change.ban.reason,
                                        change.ban.untilUnixMs});
            break;
        case Kind::Unban:
            if (store::isMuteKey(change.key))
                events.emit(events::Unmute{muteNameOf(change.key), change.ban.by});
            else
                events.emit(events::Unban{change.key, change.ban.by});
            break;
        // A medal is told by its award, which names the player as they
        // logged in, as every other event does.
        case Kind::Medal:
        case Kind::Kills:
        case Kind::Record:
        case Kind::SetAccount:
        case Kind::AddAccount:
        case Kind::RemoveAccount: break;
    }
    return record;
}

void KorvakServer::applyKeptChanges(const std::vector<store::StoreChange>& changes,
                                    store::ChangeOrigin origin) {
    keptBatch_ = true;
    keptBatchBans_ = false;
    for (const store::StoreChange& change : changes) applyKeptChange(change, origin);
    keptBatch_ = false;
    if (keptBatchBans_) writeBans();
}
