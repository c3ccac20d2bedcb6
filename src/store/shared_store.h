// Bans and player records shared by several servers through a database.
// The server keeps serving from its own maps (and their local files); the
// shared store writes this server's changes to the database in the order
// they were made and brings the other servers' changes into the maps. It
// never waits on the database: poll() does what can be done now.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "store/change_queue.h"

namespace platform { class Console; }

namespace store {

struct SharedStoreSetup {
    std::string connection;   // libpq connection string (server.cfg database=)
    std::string password;     // auth.cfg databasePassword; "" = libpq's password file
    std::string serverName;   // recorded with each ban this server makes
    platform::Console& console;
    BanMap& bans;             // the server's maps, kept current from the database
    RecordMap& records;
    // Called after changes from the database reached the maps, so that
    // their local files are rewritten.
    std::function<void()> bansChanged;
    std::function<void()> recordsChanged;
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

    // This server's changes, already made to its maps.
    virtual void banned(const std::string& key, const std::string& reason) = 0;
    virtual void unbanned(const std::string& key) = 0;
    // A record was created at login (kills 0) or kills were counted.
    virtual void killsCounted(const std::string& name, std::int32_t kills) = 0;
    virtual void medalEarned(const std::string& name, std::uint16_t code) = 0;

    // Drives the connection: connects, writes queued changes, applies
    // notifications and the periodic refresh. nowMs: the server's clock.
    virtual void poll(std::uint64_t nowMs) = 0;
    virtual SharedStoreStatus status() const = 0;

    virtual SharedStoreCarry carry() const = 0;
    // Before the first poll: continues where the old process stopped.
    virtual void takeOver(SharedStoreCarry carried) = 0;
};

// The store for setup.connection, or nullptr (with one console line) when
// this build has no database support or the string cannot be used.
std::unique_ptr<SharedStore> openSharedStore(const SharedStoreSetup& setup);

}  // namespace store
