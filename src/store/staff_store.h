// The staff shared by several servers through the database: roles, people
// (with their password hashes) and tokens (their hashes), one row an entry
// in the staff file's own lines, and the audit records of every server.
// Like the shared store it never waits: poll() does what can be done now.
// A change is written in the next pass and announced (NOTIFY), and the
// others read it as soon as they hear of it, so a change on one server
// holds on the others well within 2 s; in case a notice was missed, every
// entry is read again each kStaffRefreshMs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "staff/staff_file.h"

namespace platform { class Console; }

namespace store {

constexpr std::uint64_t kStaffRefreshMs = 60000;
// Audit records waiting for the database at most; past it the oldest go
// (audit.log has them all).
constexpr std::size_t kStaffAuditQueue = 10000;

class StaffStore {
public:
    virtual ~StaffStore() = default;
    // `local` gives this server's staff as it is now (asked only when
    // needed). Returns the staff to take in its place when the database's
    // differs: the first time, what the database has, with this server's
    // entries added to it if the database has not seen its name yet (the
    // staff file is imported once per name); later, the other servers'
    // changes merged with this server's own.
    // `generation` grows with every change of the server's staff.
    virtual std::optional<staff::StaffEntries> poll(
        std::uint64_t nowMs, std::uint64_t generation,
        const std::function<staff::StaffEntries()>& local) = 0;
    // One line of audit.log, to be kept with the server's name.
    virtual void audit(std::string line) = 0;
    virtual bool connected() const = 0;
};

// Null without libpq (one console line says so).
std::unique_ptr<StaffStore> openStaffStore(const std::string& connection, const std::string& password,
                                           const std::string& serverName, platform::Console& console);

}  // namespace store
