// What the server keeps across restarts and shares with other servers: the
// bans (mutes among them) with the two indexes beside them, the player
// records and the shared accounts; the stores, journals and account cache
// that keep them, the shared database's store, and whether each list is
// saved. The lists are read through the const accessors and change in one
// way, apply(), where the change's origin decides what else hears of it;
// loading at start (load) and a live upgrade's restore (restoreBegin, then
// apply with the origin handover) are origins of their own. The other calls
// keep the lists (files, journals, the database) without changing them.
// Below the game: what it needs of the server comes in its Setup.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/account.h"
#include "store/player_record.h"
#include "events/event_sink.h"
#include "journal/journal_line.h"
#include "moderation/mute_list.h"
#include "moderation/range_bans.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "settings/server_settings.h"
#include "store/open_stores.h"
#include "store/shared_store.h"
#include "store/store.h"

namespace kept {

// Who made a change, which decides where else it goes:
//   own       this server's (a ban, an unban, a record made at login, a
//             kill, a medal, an account): the journal, the database queue
//             and the event sink;
//   database  another server's, as the shared database told it: the journal;
//   journal   replayed from a journal at start: it is in the journal
//             already, and was queued and told of by the run that made it;
//   handover  carried by a live upgrade: saved, queued and told of by the
//             process that made it (see restoreBegin);
//   load      what the kept files or the account cache hold already (load()
//             takes them in whole; a change of this origin is one entry).
// The first three mark their list unsaved (the ban file is written at
// once); the last two touch the map and its indexes only.
enum class Origin : std::uint8_t { own, database, handover, journal, load };

// How one kept list stands with its store.
struct SaveFlags {
    bool unsaved = false;  // changed since its last successful save
    bool failing = false;  // the last save failed
    bool writing = false;  // a background save is under way
};

// The save flags a live upgrade carries; the others begin afresh.
struct CarriedFlags {
    bool bansUnsaved = false;
    bool bansFailing = false;
    bool recordsUnsaved = false;
    bool recordsFailing = false;
};

// At a stop, the shared database gets this many rounds of this many ms to
// take the changes still queued (2 s at most).
constexpr int kStopWriteRounds = 400;
constexpr unsigned kStopWriteRoundMs = 5;

using OpenSharedStore =
    std::function<std::unique_ptr<store::SharedStore>(const store::SharedStoreSetup&)>;

// What the kept state is given by the server around it.
struct Setup {
    platform::Console& console;  // load and save lines, expiries
    platform::Clock& clock;
    platform::Files& files;
    const events::EventSink& events;  // hears of this server's own bans and mutes
    const ServerSettings& settings;   // the files, the database, the server's name
    std::string dir;                  // the server's folder: "" or ends in '/'
    // The keys a name and a written ban key are filed under, as the
    // configuration of the moment translates them.
    KeyOf nameKey;
    KeyOf banKey;
    // How the shared database's store is opened (tests give a stand-in).
    OpenSharedStore openSharedStore = store::openSharedStore;
};

class KeptState {
public:
    explicit KeptState(Setup setup);
    ~KeptState();
    KeptState(const KeptState&) = delete;
    KeptState& operator=(const KeptState&) = delete;

    // --- Reading.
    const BanList& bans() const { return bans_; }           // ban key (store/ban_entry.h) -> ban
    const RecordList& records() const { return records_; }  // translated name -> record
    // The shared accounts as this server last knew them (translated name ->
    // account); with a database only, kept in the account cache file.
    const AccountList& accounts() const { return accounts_; }
    // The banned address ranges for the login, and the mutes for the chat;
    // kept in step with bans() by every change.
    const moderation::RangeBans& rangeBans() const { return rangeBans_; }
    const moderation::MuteList& mutes() const { return mutes_; }
    const SaveFlags& banFlags() const { return banFlags_; }
    const SaveFlags& recordFlags() const { return recordFlags_; }
    const SaveFlags& accountFlags() const { return accountFlags_; }
    // Null: that list is kept in memory only.
    const BanStore* banStore() const { return stores_.bans.get(); }
    const RecordStore* recordStore() const { return stores_.records.get(); }
    // Null without a database (server.cfg database=).
    const store::SharedStore* sharedStore() const { return shared_.get(); }
    // With a database the shared accounts are the list logins use.
    bool sharesAccounts() const { return shared_ != nullptr; }

    // --- The one way the lists change. The map, the kept file, the journal,
    // the database queue and the event sink each get what the origin calls
    // for. Returns the record a record change touched, else nullptr.
    const PlayerRecord* apply(const store::StoreChange& change, Origin origin);
    // Several changes at once (one database answer, a journal, the minute's
    // expiries): the ban file is written once for all of them.
    void apply(const std::vector<store::StoreChange>& changes, Origin origin);

    // --- Loading. Opens the stores and reads them, replays their journals
    // (as changes of the origin journal), opens the shared database's store
    // and reads the account cache; each says on the console what it found.
    // A process that takes over from a live upgrade leaves the database's
    // queue to the handover.
    void load(const std::string& databasePassword, bool takingOver,
              const std::string& whitelistName);

    // --- A live upgrade's restore: the lists this process loaded at start
    // are older than the handover's (a ban lifted since must stay lifted),
    // so they go, and the carried flags are taken; then the handover's
    // entries come as changes of the origin handover; then the database's
    // queue, where one was carried; and once all of it arrived, the files
    // are rewritten and journals of this process begun. Writers older than
    // the accounts carried none: then the cache's stay.
    void restoreBegin(const CarriedFlags& flags, bool accountsCarried);
    void restoreQueue(store::SharedStoreCarry carried);
    void beginJournalsAnew();
    CarriedFlags carriedFlags() const;

    // --- Moderation: removes the bans and mutes whose end has passed (an
    // own change each, so every server sharing a database removes them),
    // one console line each; the minute job runs it.
    void expire();
    // Whether the muted `key` is to be told again now (the loop's ms):
    // the notice timing only, never kept.
    bool muteNoticeDue(const std::string& key, std::uint64_t nowMs);

    // --- Keeping. Before the pass's logins: the database's answers.
    void pollDatabase();
    // Each pass: the background writes that finished, the account cache,
    // the journals' syncs and the rewrites they ask for.
    void pollWrites();
    // Writes what changed and was not written yet: the status job.
    void saveChanged();
    // Writes both lists now whether or not they changed, and waits for the
    // writes: the console's "save".
    void saveNow();
    // Whether a write under way has finished (Wait::untilDone waits for it).
    void checkBanWrite(platform::Wait wait);
    void checkRecordWrite(platform::Wait wait);
    // Waits for the writes under way and writes what is left: before the
    // process hands its state over.
    void finishWrites();
    void flushJournals();
    // What must not be lost when the server stops: the changes the shared
    // database has not taken get a short while to go, then finishWrites.
    void finish();

private:
    void writeBans();
    void startBanWrite();
    void indexBan(const std::string& key);
    void indexBans();
    void loadLists();
    void loadAccountCache(const std::string& whitelistName);
    void keepAccountCache(platform::Wait wait);
    void replayJournals();
    void journalChange(const store::StoreChange& change);
    // For the shared store: keeps the writer number in both journals and
    // says once it is on the disk.
    bool journalWriter(std::int64_t writer, std::uint64_t lastSeq);
    // The lines a journal's rewrite carries: the writer and the changes of
    // its file that the database has not taken yet.
    std::vector<journal::Fields> journalCarry(bool bansFile) const;
    void pollJournals();

    Setup setup_;
    BanList bans_;
    RecordList records_;
    AccountList accounts_;
    moderation::RangeBans rangeBans_;
    moderation::MuteList mutes_;
    Stores stores_;
    SaveFlags banFlags_;
    SaveFlags recordFlags_;
    SaveFlags accountFlags_;
    platform::BackgroundReplace accountCacheWrite_;
    std::string accountCachePath_;  // "" without a database
    // Bans and records shared with other servers; null without a database.
    // Its changes reach the maps through apply (origin database).
    std::unique_ptr<store::SharedStore> shared_;
    // While apply runs over several changes: the ban file waits for the last.
    bool batch_ = false;
    bool batchBans_ = false;
    // Own changes the journals say a database may not have taken, for the
    // shared store to take over at start.
    store::SharedStoreCarry journalled_;
    bool journalledAny_ = false;
    // The writer number written to the journals, and their marks then.
    std::int64_t journalledWriter_ = 0;
    std::uint64_t writerBanMark_ = 0, writerRecordMark_ = 0;
};

}  // namespace kept
