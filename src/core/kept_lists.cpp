// The ban list and the player records across restarts: loaded from their
// stores at start, the bans written after every change, the records at the
// status job after a change and at a stop, both by the files layer's disk
// thread. A failed write keeps the list in memory (it stays the truth) and
// is tried again.
#include "core/korvak_server.h"
#include "game/server_config.h"
#include "store/ban_entry.h"

namespace {

const char* const kBanRetry = "tried again at the next change, every minute and at a stop";
const char* const kRecordRetry = "tried again every minute and at a stop";

// Tells the console how a save went: the first failure in a row and the
// recovery. A full disk fails every ban of the outage; one line says so,
// and `bans written ... again` ends it.
void reportSave(bool ok, const std::string& error, const std::string& where,
                KorvakServer::KeptList& kept, const std::string& what, const char* retry,
                platform::Console& console) {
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

void KorvakServer::loadKeptLists() {
    // Keys are filed as the configuration of this run translates them, so
    // a hand-written "Bob" finds the player whose login is "bob".
    if (stores.bans) {
        KeyOf banKey = [this](const std::string& key) { return store::banKeyOf(config, key); };
        if (stores.bans->load(bans, banKey))
            console.write("loaded " + std::to_string(bans.size()) + " bans from " +
                          stores.bans->where() + "\n");
        indexBans();
    }
    if (stores.records) {
        KeyOf nameKey = [this](const std::string& name) { return config.translate(name); };
        if (stores.records->load(players, nameKey))
            console.write("loaded " + std::to_string(players.size()) + " player records from " +
                          stores.records->where() + "\n");
    }
    replayJournals();
}

void KorvakServer::writeBans() {
    // Bans change seldom and by hand: written at once, so not even a crash
    // right after a ban loses it.
    bansKept.unsaved = true;
    if (stores.bans) startBanWrite();
}

void KorvakServer::startBanWrite() {
    checkBanWrite(false);
    // One write at a time; changes made meanwhile go with the next one.
    if (!bansKept.unsaved || bansKept.writing) return;
    bansKept.unsaved = false;
    bansKept.writing = true;
    stores.bans->beginSave(bans);
    checkBanWrite(false);
}

void KorvakServer::saveKeptListsNow() {
    bansKept.unsaved = stores.bans != nullptr;
    recordsKept.unsaved = stores.records != nullptr;
    finishKeptWrites();
}

void KorvakServer::saveKeptLists() {
    if (stores.bans && bansKept.unsaved) startBanWrite();
    if (!stores.records) return;
    checkRecordWrite(false);
    // One write at a time; changes made meanwhile go with the next one.
    if (recordsKept.unsaved && !recordsKept.writing) {
        recordsKept.unsaved = false;
        recordsKept.writing = true;
        stores.records->beginSave(players);
        checkRecordWrite(false);
    }
}

void KorvakServer::checkBanWrite(bool wait) {
    if (!bansKept.writing) return;
    bool ok = false;
    std::string error;
    if (!stores.bans->saveFinished(wait, ok, error)) return;
    bansKept.writing = false;
    reportSave(ok, error, stores.bans->where(), bansKept, "bans", kBanRetry, console);
    // A ban made while the last write was under way goes now (and is
    // waited for too), unless the disk is failing: then at the next change,
    // every minute and at a stop.
    if (ok && bansKept.unsaved) {
        startBanWrite();
        if (wait) checkBanWrite(true);
    }
}

void KorvakServer::checkRecordWrite(bool wait) {
    if (!recordsKept.writing) return;
    bool ok = false;
    std::string error;
    if (!stores.records->saveFinished(wait, ok, error)) return;
    recordsKept.writing = false;
    reportSave(ok, error, stores.records->where(), recordsKept, "player records", kRecordRetry,
               console);
}

void KorvakServer::stopCleanly() {
    flushChatLog();
    // Changes the shared database has not taken yet get a short while to
    // go (before the files, which then hold whatever came back); what is
    // left stays in the local files only.
    if (sharedStore) {
        for (int i = 0; i < kStopWriteRounds; ++i) {
            store::SharedStoreStatus s = sharedStore->status();
            if (!s.connected || s.queued == 0) break;
            // The store writes once the journals have its writer number.
            flushJournals();
            sharedStore->poll(clock.nowMs());
            platform::sleepMs(kStopWriteRoundMs);
        }
    }
    finishKeptWrites();
}

void KorvakServer::finishKeptWrites() {
    checkBanWrite(true);
    checkRecordWrite(true);
    saveKeptLists();
    checkBanWrite(true);
    checkRecordWrite(true);
    keepAccountCache(true);
    // What came after the last rewrite, or what a failing rewrite left.
    flushJournals();
}
