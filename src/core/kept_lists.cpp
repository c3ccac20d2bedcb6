// The ban list and the player records across restarts: loaded from their
// stores at start, the bans written after every change, the records at the
// status job after a change and at a stop. A failed write keeps the list in
// memory (it stays the truth) and is tried again.
#include "core/korvak_server.h"
#include "game/server_config.h"

namespace {

// An address ban is keyed by the address as a signed decimal number, which
// no name translation may touch.
bool isAddressKey(const std::string& key) {
    std::size_t i = !key.empty() && key[0] == '-' ? 1 : 0;
    if (i == key.size()) return false;
    for (; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

// Writes `list` to `store`. The console hears of the first failure in a
// row (or of every failure `loud` asks for) and of the recovery.
template <class List>
void saveList(Store<List>& store, const List& list, KorvakServer::KeptList& kept, bool loud,
              const std::string& what, const std::string& retry, platform::Console& console) {
    std::string error;
    if (store.save(list, error)) {
        if (kept.failing) console.write(what + " written to " + store.where() + " again\n");
        kept.failing = false;
        kept.unsaved = false;
        return;
    }
    if (!kept.failing || loud)
        console.write(what + " not saved to " + store.where() + ": " + error +
                      "; kept in memory, " + retry + "\n");
    kept.failing = true;
    kept.unsaved = true;
}

}  // namespace

void KorvakServer::loadKeptLists() {
    // Keys are filed as the configuration of this run translates them, so
    // a hand-written "Bob" finds the player whose login is "bob".
    if (stores.bans) {
        KeyOf banKey = [this](const std::string& key) {
            return isAddressKey(key) ? key : config.translate(key);
        };
        if (stores.bans->load(bans, banKey))
            console.write("loaded " + std::to_string(bans.size()) + " bans from " +
                          stores.bans->where() + "\n");
    }
    if (stores.records) {
        KeyOf nameKey = [this](const std::string& name) { return config.translate(name); };
        if (stores.records->load(players, nameKey))
            console.write("loaded " + std::to_string(players.size()) + " player records from " +
                          stores.records->where() + "\n");
    }
}

void KorvakServer::bansChanged() {
    bansKept.unsaved = true;
    if (stores.bans)
        saveList(*stores.bans, bans, bansKept, true, "bans",
                 "tried again at the next change, every minute and at a stop", console);
}

void KorvakServer::saveKeptLists() {
    if (stores.bans && bansKept.unsaved)
        saveList(*stores.bans, bans, bansKept, false, "bans",
                 "tried again at the next change, every minute and at a stop", console);
    if (stores.records && recordsKept.unsaved)
        saveList(*stores.records, players, recordsKept, false, "player records",
                 "tried again every minute and at a stop", console);
}

void KorvakServer::stopCleanly() {
    flushChatLog();
    saveKeptLists();
}
