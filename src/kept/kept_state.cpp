// Where the bans, the player records and the accounts change. Every change,
// whether made here (a ban, an unban, a record made at login, a kill, a
// medal, an account), read from the shared database, replayed from a
// journal, loaded or restored by a live upgrade, passes through apply,
// which does to the map, the kept file, the database queue and the event
// sink what the change's origin calls for.
#include "kept/kept_state.h"

namespace kept {

namespace {

std::string_view muteNameOf(const std::string& muteKey) {
    return std::string_view(muteKey).substr(store::kMuteKeyPrefixBytes);
}

}  // namespace

KeptState::KeptState(Setup setup) : setup_(std::move(setup)) {}

KeptState::~KeptState() = default;

const PlayerRecord* KeptState::apply(const store::StoreChange& change, Origin origin) {
    using Kind = store::StoreChange::Kind;
    const PlayerRecord* record = store::applyChange(change, bans_, records_, accounts_);
    if (change.touchesBans()) indexBan(change.key);

    // An upgrade's state was saved, queued and told of by the process that
    // made it; it carries the files' unsaved marks and the queue itself.
    // What was loaded is in its file already.
    if (origin == Origin::handover || origin == Origin::load) return record;

    // Every change from here on is one the kept files do not have yet: in
    // the journal, so a crash before the file's next rewrite (or the
    // database's answer) loses none of it. An own change is numbered by the
    // database queue first, and its line carries the number: the database
    // writes nothing before the next pass, and a start after a crash sends
    // what it had not taken again. Accounts have no journal: the database
    // holds them and the account cache is what a restart reads.
    if (origin == Origin::own && shared_) {
        store::StoreChange numbered = change;
        numbered.seq = shared_->queueChange(change);
        if (!change.touchesAccounts()) journalChange(numbered);
    } else if (origin != Origin::journal && !change.touchesAccounts()) {
        journalChange(change);
    }

    if (change.touchesAccounts()) {
        accountFlags_.unsaved = true;  // the cache, written in the background
    } else if (!change.touchesBans()) {
        recordFlags_.unsaved = true;  // written by the status job
    } else if (batch_) {
        batchBans_ = true;
    } else {
        writeBans();
    }

    if (origin != Origin::own) return record;
    const events::EventSink& sink = setup_.events;
    switch (change.kind) {
        // A mute is kept as a ban entry but told as what it is.
        case Kind::Ban:
            if (store::isMuteKey(change.key))
                sink.emit(events::Mute{muteNameOf(change.key), change.ban.by, change.ban.reason,
                                       change.ban.untilUnixMs});
            else
                sink.emit(events::Ban{change.key, change.ban.by, change.ban.reason,
                                      change.ban.untilUnixMs});
            break;
        case Kind::Unban:
            if (store::isMuteKey(change.key))
                sink.emit(events::Unmute{muteNameOf(change.key), change.ban.by});
            else
                sink.emit(events::Unban{change.key, change.ban.by});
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

void KeptState::apply(const std::vector<store::StoreChange>& changes, Origin origin) {
    batch_ = true;
    batchBans_ = false;
    for (const store::StoreChange& change : changes) apply(change, origin);
    batch_ = false;
    if (batchBans_) writeBans();
}

}  // namespace kept
