// Where the ban list and the player records live between runs. The server
// works on its in-memory lists; a store loads them at start and keeps a
// copy of them when asked. The text files are one kind of store; a shared
// database for several servers can be another.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "store/player_record.h"
#include "store/ban_entry.h"

using BanList = std::map<std::string, store::BanEntry>;  // ban key (ban_entry.h) -> ban
using RecordList = std::map<std::string, PlayerRecord>;   // translated name -> record

// Gives the key an entry is filed under (a name as the server translates it
// now); entries whose keys come out equal are one entry, the later wins.
using KeyOf = std::function<std::string(const std::string&)>;

template <class List>
class Store {
public:
    virtual ~Store() = default;
    // Fills `list` with what is kept. False when what is kept cannot be
    // read at all (then the store has said why, leaves `list` empty and
    // refuses every save of this run, so nothing kept is overwritten).
    virtual bool load(List& list, const KeyOf& keyOf) = 0;
    // Keeps `list` as it is now, whole; on failure `error` says why and the
    // caller keeps the list in memory and tries again later.
    virtual bool save(const List& list, std::string& error) = 0;
    // save() without holding the loop while the write reaches the disk,
    // where the store can; one at a time. saveFinished() is true once it is
    // done, and then says how it went (Wait::untilDone waits for it).
    virtual void beginSave(const List& list) { lastOk_ = save(list, lastError_); }
    virtual bool saveFinished(platform::Wait wait, bool& ok, std::string& error) {
        (void)wait;
        ok = lastOk_;
        error = lastError_;
        return true;
    }
    // Where it lives, for console lines: the file as server.cfg names it.
    virtual std::string where() const = 0;

private:
    bool lastOk_ = true;
    std::string lastError_;
};

using BanStore = Store<BanList>;
using RecordStore = Store<RecordList>;
