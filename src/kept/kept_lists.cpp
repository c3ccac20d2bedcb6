// The ban list and the player records across restarts: loaded from their
// stores at start, the bans written after every change, the records at the
// status job after a change and at a stop, both by the files layer's disk
// thread. A failed write keeps the list in memory (it stays the truth) and
// is tried again.
#include "kept/kept_state.h"

namespace kept {

namespace {

const char* const kBanRetry = "tried again at the next change, every minute and at a stop";
const char* const kRecordRetry = "tried again every minute and at a stop";

// Tells the console how a save went: the first failure in a row and the
// recovery. A full disk fails every ban of the outage; one line says so,
// and `bans written ... again` ends it.
void reportSave(bool ok, const std::string& error, const std::string& where, SaveFlags& kept,
                const std::string& what, const char* retry, platform::Console& console) {
    if (ok) {
        if (kept.failing) console.write(what + " written to " + where + " again\n");
        kept.failing = false;
        return;
    }
    if (!kept.failing)
        console.write(what + " not saved to " + where + ": " + error + "; kept in memory, " +
                      retry + "\n");
    kept.failing = true;
    kept.unsaved = true;
}

}  // namespace

void KeptState::load(const std::string& databasePassword, bool takingOver,
                     const std::string& whitelistName) {
    const ServerSettings& settings = setup_.settings;
    stores_ = openStores(settings, setup_.dir, setup_.files, setup_.console);
    // The kept files' flushes run on the files layer's disk thread.
    if (stores_.records || stores_.bans) setup_.files.prepareBackground();
    loadLists();
    // After the files: they are the shared store's local copy, and what it
    // imports into a database that has not seen this server.
    if (!settings.database.empty())
        shared_ = setup_.openSharedStore(store::SharedStoreSetup{
            settings.database, databasePassword, settings.serverName, setup_.console, bans_,
            records_,
            [this](const std::vector<store::StoreChange>& changes) {
                apply(changes, Origin::database);
            },
            &accounts_,
            [this](std::int64_t writer, std::uint64_t lastSeq) {
                return journalWriter(writer, lastSeq);
            }});
    loadAccountCache(whitelistName);
    // A live upgrade hands over the old process's queue itself.
    if (shared_ && journalledAny_ && !takingOver) shared_->takeOver(std::move(journalled_));
    journalled_ = {};
}

void KeptState::loadLists() {
    // Keys are filed as the configuration of this run translates them, so
    // a hand-written "Bob" finds the player whose login is "bob".
    platform::Console& console = setup_.console;
    if (stores_.bans) {
        if (stores_.bans->load(bans_, setup_.banKey))
            console.write("loaded " + std::to_string(bans_.size()) + " bans from " +
                          stores_.bans->where() + "\n");
        indexBans();
    }
    if (stores_.records) {
        if (stores_.records->load(records_, setup_.nameKey))
            console.write("loaded " + std::to_string(records_.size()) + " player records from " +
                          stores_.records->where() + "\n");
    }
    replayJournals();
}

void KeptState::writeBans() {
    // Bans change seldom and by hand: written at once, so not even a crash
    // right after a ban loses it.
    banFlags_.unsaved = true;
    if (stores_.bans) startBanWrite();
}

void KeptState::startBanWrite() {
    checkBanWrite(platform::Wait::no);
    // One write at a time; changes made meanwhile go with the next one.
    if (!banFlags_.unsaved || banFlags_.writing) return;
    banFlags_.unsaved = false;
    banFlags_.writing = true;
    stores_.bans->beginSave(bans_);
    checkBanWrite(platform::Wait::no);
}

void KeptState::saveNow() {
    banFlags_.unsaved = stores_.bans != nullptr;
    recordFlags_.unsaved = stores_.records != nullptr;
    finishWrites();
}

void KeptState::saveChanged() {
    if (stores_.bans && banFlags_.unsaved) startBanWrite();
    if (!stores_.records) return;
    checkRecordWrite(platform::Wait::no);
    // One write at a time; changes made meanwhile go with the next one.
    if (recordFlags_.unsaved && !recordFlags_.writing) {
        recordFlags_.unsaved = false;
        recordFlags_.writing = true;
        stores_.records->beginSave(records_);
        checkRecordWrite(platform::Wait::no);
    }
}

void KeptState::checkBanWrite(platform::Wait wait) {
    if (!banFlags_.writing) return;
    bool ok = false;
    std::string error;
    if (!stores_.bans->saveFinished(wait, ok, error)) return;
    banFlags_.writing = false;
    reportSave(ok, error, stores_.bans->where(), banFlags_, "bans", kBanRetry, setup_.console);
    // A ban made while the last write was under way goes now (and is
    // waited for too), unless the disk is failing: then at the next change,
    // every minute and at a stop.
    if (ok && banFlags_.unsaved) {
        startBanWrite();
        if (wait == platform::Wait::untilDone) checkBanWrite(platform::Wait::untilDone);
    }
}

void KeptState::checkRecordWrite(platform::Wait wait) {
    if (!recordFlags_.writing) return;
    bool ok = false;
    std::string error;
    if (!stores_.records->saveFinished(wait, ok, error)) return;
    recordFlags_.writing = false;
    reportSave(ok, error, stores_.records->where(), recordFlags_, "player records", kRecordRetry,
               setup_.console);
}

void KeptState::pollDatabase() {
    if (shared_) shared_->poll(setup_.clock.nowMs());
}

void KeptState::pollWrites() {
    if (banFlags_.writing) checkBanWrite(platform::Wait::no);
    if (recordFlags_.writing) checkRecordWrite(platform::Wait::no);
    if (accountFlags_.unsaved || accountFlags_.writing) keepAccountCache(platform::Wait::no);
    pollJournals();
}

void KeptState::finish() {
    // Changes the shared database has not taken yet get a short while to
    // go (before the files, which then hold whatever came back); what is
    // left stays in the local files only.
    if (shared_) {
        for (int i = 0; i < kStopWriteRounds; ++i) {
            store::SharedStoreStatus s = shared_->status();
            if (!s.connected || s.queued == 0) break;
            // The store writes once the journals have its writer number.
            flushJournals();
            shared_->poll(setup_.clock.nowMs());
            platform::sleepMs(kStopWriteRoundMs);
        }
    }
    finishWrites();
}

void KeptState::finishWrites() {
    checkBanWrite(platform::Wait::untilDone);
    checkRecordWrite(platform::Wait::untilDone);
    saveChanged();
    checkBanWrite(platform::Wait::untilDone);
    checkRecordWrite(platform::Wait::untilDone);
    keepAccountCache(platform::Wait::untilDone);
    // What came after the last rewrite, or what a failing rewrite left.
    flushJournals();
}

}  // namespace kept
