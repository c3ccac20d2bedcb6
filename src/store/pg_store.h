// The PostgreSQL shared store: one non-waiting connection, a chain of set-up
// jobs (schema, this process's writer number, the first-start import,
// LISTEN), then one job at a time: queued changes first, then the rows that
// other servers' notifications named, then the periodic full refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/change_queue.h"
#include "store/pg_link.h"
#include "store/shared_store.h"

namespace store {

// Reconnection delays, ms: doubled after each failed attempt, from the
// first to the last.
constexpr std::uint64_t kRetryFirstMs = 500;
constexpr std::uint64_t kRetryLastMs = 8000;
// A connection attempt, or a step of the set-up after it, that takes longer
// than this is given up and tried again.
constexpr std::uint64_t kSetupTimeoutMs = 15000;
// A job of the running connection (a write, a fetch, a refresh) without its
// answer for this long: the database is taken for lost. A link that went
// silent without closing is not noticed otherwise, as whatever holds the
// connection's other end (a proxy, a stalled router's peer) still answers
// TCP's keepalives; the changes wait and go, once, on a new connection.
constexpr std::uint64_t kJobTimeoutMs = 15000;
// In case a notification was missed, the ban list is read again this often,
// and the record set (much larger: reading 100,000 records holds one pass
// about 0.1 s) this often; both after every connection.
constexpr std::uint64_t kRefreshPeriodMs = 60000;
constexpr std::uint64_t kRecordRefreshPeriodMs = 1800000;
// Changes per write job (one transaction, one round trip).
constexpr std::size_t kWriteBatch = 500;
// Keys fetched per notification job; more pending than kFetchLimit keys and
// a full refresh is cheaper.
constexpr std::size_t kFetchBatch = 200;
constexpr std::size_t kFetchLimit = 5000;
// Statements per job of the first-start import.
constexpr std::size_t kImportBatch = 2000;

class PgStore : public SharedStore {
public:
    explicit PgStore(const SharedStoreSetup& setup);

    std::uint64_t queueChange(StoreChange change) override;
    void poll(std::uint64_t nowMs) override;
    SharedStoreStatus status() const override;
    SharedStoreCarry carry() const override;
    void takeOver(SharedStoreCarry carried) override;

private:
    enum class Phase { Waiting, Connecting, Schema, Migrate, Import, Ready, GivenUp };
    enum class Job { None, Write, Fetch, Refresh };

    void lose(const std::string& why);
    void startSetupJob();
    bool sendJob(const std::vector<PgStatement>& job);
    void finishSetupStep(std::vector<PgRows>& results);
    void startWorkJob(std::uint64_t nowMs);
    void finishWorkJob(std::vector<PgRows>& results, std::uint64_t nowMs);
    void takeNotices();
    void applyRefresh(std::vector<PgRows>& results);
    void applyFetch(std::vector<PgRows>& results);
    // Adds to found_ the change that makes the server's entry for key equal
    // to the database's (none: the database has no such ban or account).
    void compareBan(const std::string& key, const BanEntry* theirs);
    PgStatement banStatement(const char* sql, const std::string& key, const BanEntry& ban) const;
    static BanEntry banOfRow(const std::vector<std::string>& row, std::size_t from);
    void compareRecord(const std::string& key, const PlayerRecord& theirs);
    void compareAccount(const std::string& key, const Account* theirs);
    void reportFound();
    // Which map a key belongs to.
    enum class Family { Bans, Records, Accounts };
    // Replays the queued changes of one key of one family (or all of them)
    // onto maps.
    void replayQueued(BanMap& bans, RecordMap& records, AccountMap& accounts,
                      const std::string* key, Family family) const;

    std::string connection_, password_, serverName_;
    platform::Console& console_;
    const BanMap& bans_;
    const RecordMap& records_;
    const AccountMap* accounts_;
    std::function<void(const std::vector<StoreChange>&)> changed_;
    std::vector<StoreChange> found_;  // what the answer being read changed

    PgLink link_;
    Phase phase_ = Phase::Waiting;
    Job job_ = Job::None;
    ChangeQueue queue_;
    bool everConnected_ = false;
    bool lossReported_ = false;   // the "lost" line of this outage is out
    bool fullReported_ = false;   // the "queue full" line of this outage is out
    std::uint64_t now_ = 0;
    std::uint64_t nextAttempt_ = 0;
    std::uint64_t retryDelay_ = kRetryFirstMs;
    std::uint64_t setupStarted_ = 0;
    std::uint64_t jobSent_ = 0;
    std::uint64_t lastRefresh_ = 0;        // of the bans
    std::uint64_t lastRecordRefresh_ = 0;  // of the records
    bool refreshDue_ = true;               // bans and records
    bool refreshingRecords_ = false;       // the running refresh reads the records too
    std::uint64_t refreshes_ = 0;
    std::int64_t schemaFound_ = 0;
    std::function<bool(std::int64_t, std::uint64_t)> writerKept_;
    std::int64_t writer_ = 0;            // this process's row in korvak_writers
    bool writerNew_ = false;             // registered by the set-up under way
    // Carried changes up to this number are in startState_ too: an import
    // of it writes them.
    std::uint64_t importCovers_ = 0;
    std::uint64_t jobLastSeq_ = 0;       // last change of the running write job
    bool importNeeded_ = false;
    BanMap::const_iterator importBan_;        // next ban of startState_ to import
    RecordMap::const_iterator importRecord_;  // next record
    bool importLast_ = false;                 // the running import job is the last
    // The maps as the local files gave them at start: imported once, by the
    // first connection of a server whose name the database has not seen.
    std::optional<std::pair<BanMap, RecordMap>> startState_;
    std::set<std::string> notifiedBans_, notifiedRecords_, notifiedAccounts_;
    // Of the running fetch job.
    std::vector<std::string> fetchBans_, fetchRecords_, fetchAccounts_;
    // Imported accounts of the running write job: read back afterwards, as
    // the database may have kept another hash for the name.
    std::vector<std::string> jobImports_;
};

// Hex of bytes, lower case, and back ("" for anything that is not hex).
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

}  // namespace store
