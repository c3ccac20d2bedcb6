// Bans, player records and accounts shared by several servers through a
// database.
// The server keeps serving from its own maps (and their local files); the
// shared store writes this server's changes to the database in the order
// they were made, and tells the server, change by change, what the other
// servers changed; the server applies those to its maps itself. It never
// waits on the database: poll() does what can be done now.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/change_queue.h"

namespace platform { class Console; }

namespace store {

struct SharedStoreSetup {
    std::string connection;   // libpq connection string (server.cfg database=)
    std::string password;     // auth.cfg databasePassword; "" = libpq's password file
    std::string serverName;   // recorded with each ban this server makes
    platform::Console& console;
    // The server's maps: what the database says is compared with them.
    const BanMap& bans;
    const RecordMap& records;
    // What the database changed, the changes of one answer at once and in
    // order (a full refresh as the changes that make the maps equal to it).
    // Applying them is the server's: the store reads the maps again only
    // after this returns.
    std::function<void(const std::vector<StoreChange>&)> changed;
    // The registered players, where the server takes them from the
    // database; null: the store leaves the accounts alone.
    const AccountMap* accounts = nullptr;
    // Asked before each write: true once the server has kept, where a crash
    // cannot lose it, that its changes are this writer's up to lastSeq (so
    // a start after a crash knows which of them the database has). Absent:
    // always.
    std::function<bool(std::int64_t writer, std::uint64_t lastSeq)> writerKept = nullptr;
};

// How far the store is; for console lines, tests and the metrics.
struct SharedStoreStatus {
    bool connected = false;     // schema checked, listening, queue being written
    bool usable = true;         // false: given up for good (schema too new)
    std::size_t queued = 0;     // own changes the database has not taken yet
    std::uint64_t dropped = 0;  // own changes refused because the queue was full
    bool statementRunning = false;
    std::uint64_t refreshes = 0;  // full reloads of the maps from the database
};

// What a new process of the same server takes over at a live upgrade: this
// process's writer number (so the database can tell which of its changes it
// has) and the changes not written yet, in order.
struct SharedStoreCarry {
    std::int64_t writer = 0;   // 0: never connected
    std::uint64_t lastSeq = 0; // the last change number given out
    std::deque<StoreChange> changes;
};

class SharedStore {
public:
    virtual ~SharedStore() = default;

    // One of this server's changes, already made to its maps: a ban or an
    // unban, kills counted (0: a record was made at login), a medal, or an
    // account made, replaced or removed; never a whole record, which only
    // the database gives. The number it was queued under, or 0 where it
    // was not.
    virtual std::uint64_t queueChange(StoreChange change) = 0;

    // Drives the connection: connects, writes queued changes, applies
    // notifications and the periodic refresh. nowMs: the server's clock.
    virtual void poll(std::uint64_t nowMs) = 0;
    virtual SharedStoreStatus status() const = 0;

    virtual SharedStoreCarry carry() const = 0;
    // Before the first poll: continues where the old process stopped (a
    // live upgrade's, or one that crashed, as its journals tell). Carried
    // changes are in the maps the store was given already; with no writer
    // number, a first import of those maps has them too.
    virtual void takeOver(SharedStoreCarry carried) = 0;
};

// The store for setup.connection, or nullptr (with one console line) when
// this build has no database support or the string cannot be used.
std::unique_ptr<SharedStore> openSharedStore(const SharedStoreSetup& setup);

}  // namespace store
