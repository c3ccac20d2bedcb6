// The staff in PostgreSQL: korvak_staff holds one row an entry (key and
// the staff file's lines of it), korvak_staff_imports the servers whose
// staff file was imported, korvak_staff_audit every server's audit records.
// One non-waiting connection of its own; each second one job writes this
// server's changed entries and queued audit records and reads every entry
// back, in one transaction.
#include <algorithm>
#include <array>
#include <deque>
#include <set>

#include "platform/console.h"
#include "store/pg_link.h"
#include "store/pg_store.h"
#include "store/staff_store.h"

namespace store {
namespace {

constexpr const char* kCreate[] = {
    "CREATE TABLE IF NOT EXISTS korvak_staff (key bytea PRIMARY KEY, body bytea NOT NULL, "
    "changed_by bytea NOT NULL, changed_at timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE IF NOT EXISTS korvak_staff_imports (server bytea PRIMARY KEY, "
    "imported_at timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE IF NOT EXISTS korvak_staff_audit (id bigserial PRIMARY KEY, server bytea NOT NULL, "
    "line bytea NOT NULL, written_at timestamptz NOT NULL DEFAULT now())",
};
// Two servers creating the tables at once would collide: one at a time.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(hashtext('korvak_staff'))";
constexpr const char* kImported = "SELECT 1 FROM korvak_staff_imports WHERE server = $1";
constexpr const char* kImportEntry =
    "INSERT INTO korvak_staff (key, body, changed_by) VALUES ($1, $2, $3) ON CONFLICT (key) DO NOTHING";
constexpr const char* kMarkImported =
    "INSERT INTO korvak_staff_imports (server) VALUES ($1) ON CONFLICT (server) DO NOTHING";
constexpr const char* kPut =
    "INSERT INTO korvak_staff (key, body, changed_by) VALUES ($1, $2, $3) ON CONFLICT (key) DO UPDATE "
    "SET body = excluded.body, changed_by = excluded.changed_by, changed_at = now()";
constexpr const char* kDelete = "DELETE FROM korvak_staff WHERE key = $1";
constexpr const char* kAudit = "INSERT INTO korvak_staff_audit (server, line) VALUES ($1, $2)";
constexpr const char* kReadAll = "SELECT key, body FROM korvak_staff";
// Audit records per job.
constexpr std::size_t kAuditBatch = 500;

PgParam bytes(const std::string& b) { return PgParam{b, true}; }

class PgStaffStore : public StaffStore {
public:
    PgStaffStore(std::string connection, std::string password, std::string serverName,
                 platform::Console& console)
        : connection_(std::move(connection)),
          password_(std::move(password)),
          server_(std::move(serverName)),
          console_(console) {}

    std::optional<staff::StaffEntries> poll(std::uint64_t nowMs, std::uint64_t generation,
                                            const std::function<staff::StaffEntries()>& local) override {
        now_ = nowMs;
        if (phase_ == Phase::Waiting) {
            if (now_ < nextAttempt_) return std::nullopt;
            if (!link_.start(connection_, password_)) {
                lose(link_.error());
                return std::nullopt;
            }
            phase_ = Phase::Connecting;
            jobSent_ = now_;
        }
        link_.poll();
        if (link_.state() == PgLink::State::Broken) {
            lose(link_.error());
            return std::nullopt;
        }
        for (const PgNotice& n : link_.takeNotices())
            if (!n.own) heard_ = true;
        if (phase_ == Phase::Connecting) {
            if (link_.state() != PgLink::State::Ready) {
                if (now_ - jobSent_ > kSetupTimeoutMs)
                    lose("no connection within " + std::to_string(kSetupTimeoutMs / 1000) + " s");
                return std::nullopt;
            }
            std::vector<PgStatement> job = {PgStatement{"LISTEN korvak_staff", {}}, PgStatement{"BEGIN", {}},
                                            PgStatement{kLock, {}}};
            for (const char* sql : kCreate) job.push_back(PgStatement{sql, {}});
            job.push_back(PgStatement{kImported, {bytes(server_)}});
            job.push_back(PgStatement{"COMMIT", {}});
            if (!link_.send(job)) return lose(link_.error()), std::nullopt;
            jobSent_ = now_;
            phase_ = Phase::Setup;
            return std::nullopt;
        }
        if (link_.busy() && !link_.jobDone()) {
            // A link gone silent without closing is noticed only so, as the
            // shared store notices it.
            if (now_ - jobSent_ > kJobTimeoutMs)
                lose("no answer within " + std::to_string(kJobTimeoutMs / 1000) + " s");
            return std::nullopt;
        }
        if (link_.jobDone()) {
            std::vector<PgRows> results = link_.takeResults();
            for (const PgRows& r : results)
                if (!r.ok) return lose(r.error), std::nullopt;
            if (phase_ == Phase::Setup) {
                imported_ = !results[results.size() - 2].rows.empty();
                heard_ = true;  // what changed while this server was away
                phase_ = Phase::Ready;
                if (!connectedOnce_) console_.write("database: the staff is shared\n");
                connectedOnce_ = true;
                lossReported_ = false;
                retryDelay_ = kRetryFirstMs;
            } else {
                // The read is the last statement before COMMIT.
                return finish(results[results.size() - 2], local());
            }
        }
        // After a change of this server's, a notice of another's, queued
        // audit records, and now and then in case a notice was missed.
        const bool due = !known_ || generation != sentGeneration_ || heard_ || !audit_.empty() ||
                         now_ >= nextRefresh_;
        if (phase_ == Phase::Ready && !link_.busy() && due) {
            sentGeneration_ = generation;
            heard_ = false;
            send(local());
        }
        return std::nullopt;
    }

    void audit(std::string line) override {
        if (audit_.size() >= kStaffAuditQueue) audit_.pop_front();
        audit_.push_back(std::move(line));
    }

    bool connected() const override { return phase_ == Phase::Ready; }

private:
    enum class Phase { Waiting, Connecting, Setup, Ready };

    void lose(const std::string& why) {
        link_.close();
        phase_ = Phase::Waiting;
        sentAudit_ = 0;
        if (!lossReported_) {
            lossReported_ = true;
            console_.write("database: the staff is not shared for now (" + why +
                           "); the staff file holds it meanwhile\n");
        }
        nextAttempt_ = now_ + retryDelay_;
        retryDelay_ = std::min(retryDelay_ * 2, kRetryLastMs);
    }

    void send(staff::StaffEntries local) {
        std::vector<PgStatement> job = {PgStatement{"BEGIN", {}}};
        const std::size_t before = job.size();
        if (!known_) {
            // The first read of this process: the database is the truth;
            // a server it has never seen adds what its own file had.
            if (!imported_) {
                for (const auto& [key, body] : local)
                    job.push_back(PgStatement{kImportEntry, {bytes(key), bytes(body), bytes(server_)}});
                job.push_back(PgStatement{kMarkImported, {bytes(server_)}});
            }
        } else {
            for (const auto& [key, body] : local) {
                auto it = shared_.find(key);
                if (it == shared_.end() || it->second != body)
                    job.push_back(PgStatement{kPut, {bytes(key), bytes(body), bytes(server_)}});
            }
            for (const auto& [key, body] : shared_)
                if (!local.count(key)) job.push_back(PgStatement{kDelete, {bytes(key)}});
        }
        // The others hear of a change at once.
        if (job.size() > before) job.push_back(PgStatement{"NOTIFY korvak_staff", {}});
        sentAudit_ = std::min(audit_.size(), kAuditBatch);
        for (std::size_t i = 0; i < sentAudit_; ++i)
            job.push_back(PgStatement{kAudit, {bytes(server_), bytes(audit_[i])}});
        job.push_back(PgStatement{kReadAll, {}});
        job.push_back(PgStatement{"COMMIT", {}});
        if (!link_.send(job)) return lose(link_.error());
        jobSent_ = now_;
        sent_ = std::move(local);
        nextRefresh_ = now_ + kStaffRefreshMs;
    }

    // The answer of a job: the database's entries, taken where this server
    // did not change them while the job ran.
    std::optional<staff::StaffEntries> finish(const PgRows& read, const staff::StaffEntries& local) {
        staff::StaffEntries db;
        for (const auto& row : read.rows)
            if (row.size() == 2) db[row[0]] = row[1];
        audit_.erase(audit_.begin(), audit_.begin() + static_cast<std::ptrdiff_t>(sentAudit_));
        sentAudit_ = 0;
        std::set<std::string> keys;
        for (const staff::StaffEntries* m : std::array<const staff::StaffEntries*, 3>{&db, &local, &sent_})
            for (const auto& [key, body] : *m) keys.insert(key);
        staff::StaffEntries merged;
        for (const std::string& key : keys) {
            auto l = local.find(key);
            auto s = sent_.find(key);
            const bool mine = (l == local.end()) != (s == sent_.end()) ||
                              (l != local.end() && l->second != s->second);
            if (mine) {
                if (l != local.end()) merged[key] = l->second;
            } else if (auto d = db.find(key); d != db.end()) {
                merged[key] = d->second;
            }
        }
        shared_ = std::move(db);
        known_ = true;
        imported_ = true;
        if (merged == local) return std::nullopt;
        return merged;
    }

    std::string connection_, password_, server_;
    platform::Console& console_;
    PgLink link_;
    Phase phase_ = Phase::Waiting;
    std::uint64_t now_ = 0, nextAttempt_ = 0, nextRefresh_ = 0;
    std::uint64_t jobSent_ = 0;         // when the running job (or the connection) began
    std::uint64_t sentGeneration_ = 0;  // the server's staff as the running or last job had it
    bool heard_ = false;                // another server announced a change
    std::uint64_t retryDelay_ = kRetryFirstMs;
    bool lossReported_ = false, connectedOnce_ = false;
    bool imported_ = false;  // the database has seen this server's name
    bool known_ = false;     // shared_ is what the database had at the last read
    staff::StaffEntries shared_, sent_;
    std::deque<std::string> audit_;
    std::size_t sentAudit_ = 0;  // audit records of the running job
};

}  // namespace

std::unique_ptr<StaffStore> openStaffStore(const std::string& connection, const std::string& password,
                                           const std::string& serverName, platform::Console& console) {
    return std::make_unique<PgStaffStore>(connection, password, serverName, console);
}

}  // namespace store
