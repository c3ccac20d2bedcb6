/*
 * Keeps a game server's bans, player records and accounts in step with a PostgreSQL database,
 * driven by repeated poll() calls that carry the current time. poll() moves phase_ from Waiting
 * through the set-up phases to Ready, sending one job at a time and reading its answer in the same
 * or a later call. queueChange() only appends to queue_; startWorkJob() writes from its front, and
 * a change stays queued until the database is known to have it. Rows read back are compared with
 * the server's own maps, which are only read here; differences gather in found_ and go out through
 * changed_. A broken connection, refused statement or time-out ends in lose(), which keeps the
 * queue and schedules another attempt.
 */
#include "store/pg_store.h"

#include <algorithm>
#include <limits>

#include "platform/console.h"
#include "store/pg_schema.h"
#include "text/hex.h"

namespace store {

namespace {

// Keys, names and ban reasons go out with the flag set; numbers, password hashes and notification
// payloads go with it clear. A new statement's parameters must be built with the helper that fits
// the column.
PgParam bytes(const std::string& b) { return PgParam{b, true}; }
PgParam number(std::int64_t n) { return PgParam{std::to_string(n), false}; }
PgParam text(const std::string& t) { return PgParam{t, false}; }

PgStatement plain(const char* sql) { return PgStatement{sql, {}}; }

// Stops at the first failed result and copies its message; on success error is left as it was. The
// finish functions call this before they index into rows, so they can count on each statement
// having succeeded.
bool allOk(const std::vector<PgRows>& results, std::string& error) {
    for (const PgRows& r : results)
        if (!r.ok) {
            error = r.error;
            return false;
        }
    return true;
}

// The database counts in 64 bits, the server's record in 32: a total of 3,000,000,000 becomes
// 2,147,483,647 and a negative one becomes 0, where a bare cast could turn the large total
// negative.
std::int32_t clampKills(std::int64_t kills) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(kills, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Notification payloads are text, while a key may hold bytes that are not valid text; hex carries
// it unchanged, at two characters a byte.
std::string toHex(const std::string& b) {
    std::string out;
    out.reserve(b.size() * 2);
    // Read as unsigned char, byte 0xff is 255; where plain char is signed it would be -1.
    for (unsigned char c : b) appendHexByte(out, c, HexCase::lower);
    return out;
}

// An empty result stands both for empty input and for malformed input, so a caller that must tell
// them apart has to look at the input's length, as takeNotices() does.
std::string fromHex(const std::string& hex) {
    auto value = [](char c) { return hexDigit(c, HexCase::lower); };
    if (hex.size() % 2) return "";
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return "";
        // Two digits make one byte, the high half first: "4a" gives 4 << 4 | 10 = 74, the letter
        // J.
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

// The server's maps are held by reference and read at each comparison, so they must outlive the
// store. startState_ is a copy taken now: changes made before the first connection reach the
// database through the queue, and an import of the live maps would count them a second time.
PgStore::PgStore(const SharedStoreSetup& setup)
    : connection_(setup.connection),
      password_(setup.password),
      serverName_(setup.serverName),
      console_(setup.console),
      bans_(setup.bans),
      records_(setup.records),
      accounts_(setup.accounts),
      changed_(setup.changed),
      writerKept_(setup.writerKept),
      startState_(std::make_pair(setup.bans, setup.records)) {}

// ---- this server's changes ----

std::uint64_t PgStore::queueChange(StoreChange change) {
    // A whole record is what the database told; it has it already.
    if (phase_ == Phase::GivenUp || change.kind == StoreChange::Kind::Record) return 0;
    // The sequence number returned here identifies the change in acknowledgements. 0 means that
    // the change was not queued, so the database will not hear of it from this store.
    if (queue_.push(std::move(change))) return queue_.lastSeq();
    if (!fullReported_) {
        fullReported_ = true;
        console_.write("database: " + std::to_string(queue_.capacity()) +
                       " changes are waiting; newer ones stay on this server only\n");
    }
    return 0;
}

// connected is true only once the whole set-up has committed, so a link that is up but still
// migrating or importing counts as not connected. usable turns false only when the store has given
// up for good.
SharedStoreStatus PgStore::status() const {
    SharedStoreStatus s;
    s.connected = phase_ == Phase::Ready;
    s.usable = phase_ != Phase::GivenUp;
    s.queued = queue_.size();
    s.dropped = queue_.dropped();
    s.statementRunning = link_.busy();
    s.refreshes = refreshes_;
    return s;
}

// The last sequence number goes along even when the queue is empty: the next process continues the
// numbering under the same writer, and restarting it would make new changes look like ones already
// acknowledged.
SharedStoreCarry PgStore::carry() const {
    return SharedStoreCarry{writer_, queue_.lastSeq(), queue_.items()};
}

// Belongs before the first poll(): the set-up decides by writer_ whether to register a new writer
// or to read the old one's progress, and by startState_ whether there is anything to import.
void PgStore::takeOver(SharedStoreCarry carried) {
    // With the old writer number the first connection reads how far the
    // database got, and drops what it already has.
    if (carried.writer > 0) writer_ = carried.writer;
    queue_.restore(std::move(carried.changes), carried.lastSeq);
    // The old process imported the files (or will have them imported by
    // whichever process first connects under this name).
    if (carried.writer > 0) startState_.reset();
    else importCovers_ = queue_.lastSeq();
}

// ---- the connection ----

void PgStore::lose(const std::string& why) {
    // A writer registered by a set-up that never committed does not exist.
    if (writerNew_ && phase_ != Phase::Ready) writer_ = 0;
    // The lines from here on drop everything tied to the old connection. Pending notifications can
    // go because the refresh after the next set-up reads all rows again; queue_ is left alone,
    // since it holds the only pending copy of this server's changes.
    writerNew_ = false;
    link_.close();
    job_ = Job::None;
    notifiedBans_.clear();
    notifiedRecords_.clear();
    notifiedAccounts_.clear();
    jobImports_.clear();
    if (!lossReported_) {
        lossReported_ = true;
        console_.write(std::string("database: ") +
                       (everConnected_ ? "lost (" : "cannot connect (") + why +
                       "); bans and records are served from the local files and this "
                       "server's changes wait for the database\n");
    }
    phase_ = Phase::Waiting;
    // With the first delay at 500 ms, attempts that keep failing are spaced 500, 1000, 2000, 4000
    // and then 8000 ms apart. Only a completed set-up resets the delay, so a database that accepts
    // connections but fails the set-up is also retried ever more slowly.
    nextAttempt_ = now_ + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, kRetryLastMs);
}

// Meant to be called on each pass of the game loop: it sends, or takes what has arrived, and
// returns without waiting for an answer. The time is kept in now_, which the time-outs and retry
// times are measured against.
void PgStore::poll(std::uint64_t nowMs) {
    now_ = nowMs;
    switch (phase_) {
        case Phase::GivenUp: return;
        case Phase::Waiting:
            // nextAttempt_ starts at 0, so the first call tries to connect at once.
            if (now_ < nextAttempt_) return;
            setupStarted_ = now_;
            if (!link_.start(connection_, password_)) {
                lose(link_.error());
                return;
            }
            phase_ = Phase::Connecting;
            break;
        default: break;
    }

    // A few rounds, so a job that completes can hand over to the next one
    // within the same pass when the answer is already there.
    for (int round = 0; round < 4; ++round) {
        link_.poll();
        if (link_.state() == PgLink::State::Broken) {
            lose(link_.error());
            return;
        }
        // Notices are taken before the job's answer is handled, so that startWorkJob() further
        // down already sees the keys they name.
        takeNotices();
        if (phase_ == Phase::Connecting) {
            if (link_.state() != PgLink::State::Ready) break;
            phase_ = Phase::Schema;
            startSetupJob();
            continue;
        }
        // One answered step sends the next from within finishSetupStep(); the following round then
        // looks for that one's answer.
        if (phase_ != Phase::Ready) {
            if (!link_.jobDone()) break;
            std::vector<PgRows> results = link_.takeResults();
            finishSetupStep(results);
            continue;
        }
        if (link_.jobDone()) {
            std::vector<PgRows> results = link_.takeResults();
            finishWorkJob(results, nowMs);
        }
        // finishWorkJob() may have lost the connection, and a running job must be answered before
        // another is sent, as job_ and the fetch lists describe one job only.
        if (phase_ != Phase::Ready || link_.busy()) break;
        startWorkJob(nowMs);
        // Still idle after startWorkJob() means that there was nothing to do. If a job went out,
        // another round checks whether its answer is there already.
        if (!link_.busy()) break;
    }
    // Checked after the rounds, so an answer that has just arrived counts before the time-out
    // does. setupStarted_ moves on with each finished step, which gives each step its own 15 s.
    if (phase_ != Phase::Ready && phase_ != Phase::Waiting && phase_ != Phase::GivenUp &&
        now_ - setupStarted_ > kSetupTimeoutMs)
        lose("no answer within " + std::to_string(kSetupTimeoutMs / 1000) + " s");
    else if (phase_ == Phase::Ready && link_.busy() && now_ - jobSent_ > kJobTimeoutMs)
        lose("no answer within " + std::to_string(kJobTimeoutMs / 1000) + " s");
}

// On failure the connection has already been dropped and job_ cleared by lose(). Callers therefore
// set job_ only when this returns true; setting it regardless would leave a job marked as running
// on a closed link.
bool PgStore::sendJob(const std::vector<PgStatement>& job) {
    jobSent_ = now_;
    if (link_.send(job)) return true;
    lose(link_.error());
    return false;
}

// ---- set-up: schema, writer, import, LISTEN ----

void PgStore::startSetupJob() {
    using namespace sql;
    std::vector<PgStatement> job;
    switch (phase_) {
        case Phase::Schema:
            // The transaction opened here stays open across the Migrate and Import jobs and is
            // committed by the last import job. If the connection ends anywhere between,
            // PostgreSQL rolls back all of it: tables, writer row and imported rows.
            job = {plain(kBegin), PgStatement{kLockSchema, {text(kSchemaLockKey)}},
                   plain(kCreateVersionTable), plain(kReadVersion)};
            break;
        case Phase::Migrate: {
            const auto& steps = migrations();
            // Step v is stored at index v - 1. A database at version 2 with a server at version 4
            // runs steps[2] and steps[3]; one that is up to date runs none, and its version row is
            // left alone.
            for (int v = static_cast<int>(schemaFound_) + 1; v <= kSchemaVersion; ++v)
                for (const std::string& st : steps[static_cast<std::size_t>(v - 1)])
                    job.push_back(PgStatement{st, {}});
            if (schemaFound_ == 0)
                job.push_back(PgStatement{kInsertVersion, {number(kSchemaVersion)}});
            else if (schemaFound_ < kSchemaVersion)
                job.push_back(PgStatement{kUpdateVersion, {number(kSchemaVersion)}});
            // The number of migration statements varies, so finishSetupStep() finds the answers by
            // counting from the end. The claim and the writer statements must stay last, in this
            // order; adding one after the claim means changing the index there.
            job.push_back(PgStatement{kClaimImport, {bytes(serverName_)}});
            if (writer_ == 0) {
                job.push_back(plain(kForgetOldWriters));
                job.push_back(PgStatement{kRegisterWriter, {bytes(serverName_)}});
            } else {
                job.push_back(PgStatement{kReadWriter, {number(writer_)}});
            }
            break;
        }
        case Phase::Import:
            // A few thousand statements a job, so a large file costs many
            // short passes rather than one long one; all in one transaction.
            if (importNeeded_ && startState_) {
                const BanMap& bans = startState_->first;
                const RecordMap& records = startState_->second;
                // importBan_ and importRecord_ keep their place between jobs. With 4500 bans and
                // no records, the jobs hold 2000 bans, 2000 bans, and 500 bans followed by LISTEN
                // and COMMIT.
                for (; importBan_ != bans.end() && job.size() < kImportBatch; ++importBan_)
                    job.push_back(banStatement(kImportBan, importBan_->first, importBan_->second));
                // The limit is tested between records, so a record's kills and medals stay in one
                // job, which may run slightly over: 1999 statements followed by a record with 30
                // medals make 2030.
                for (; importRecord_ != records.end() && job.size() < kImportBatch; ++importRecord_) {
                    const auto& [name, record] = *importRecord_;
                    job.push_back(PgStatement{kAddKills, {bytes(name), number(record.totalKills)}});
                    for (std::uint16_t code : record.earnedMedals)
                        job.push_back(PgStatement{kAddMedal, {bytes(name), number(code)}});
                }
                importLast_ = importBan_ == bans.end() && importRecord_ == records.end();
            } else {
                importLast_ = true;
            }
            if (importLast_) {
                // PostgreSQL makes LISTEN effective when the transaction commits. What other
                // servers wrote before that moment brings no notification, and the full refresh
                // that follows the set-up picks it up.
                job.push_back(plain(kListen));
                job.push_back(plain(kCommit));
            }
            break;
        default: return;
    }
    sendJob(job);
}

// Reads the answer of the current phase's job, moves to the next phase and sends that one's job.
// The paths that return early have either lost the connection, given up or reached Ready.
void PgStore::finishSetupStep(std::vector<PgRows>& results) {
    setupStarted_ = now_;  // the time-out is for a silent database, not a long import
    std::string error;
    if (!allOk(results, error)) {
        lose(error);
        return;
    }
    switch (phase_) {
        case Phase::Schema: {
            const PgRows& version = results.back();
            // No row, or an empty value, means a database without a schema yet: version 0, for
            // which all migration steps run.
            schemaFound_ = version.rows.empty() || version.rows[0][0].empty()
                               ? 0
                               : pgInteger(version.rows[0][0]);
            if (schemaFound_ > sql::kSchemaVersion) {
                console_.write("database: its schema is version " + std::to_string(schemaFound_) +
                               ", newer than this server's " +
                               std::to_string(sql::kSchemaVersion) +
                               "; bans and records stay in the local files\n");
                // Closing without a COMMIT leaves the database as it was. GivenUp is final: poll()
                // returns at once from now on and queueChange() refuses new changes.
                link_.close();
                phase_ = Phase::GivenUp;
                return;
            }
            phase_ = Phase::Migrate;
            break;
        }
        case Phase::Migrate: {
            const PgRows& writer = results.back();
            // With a new writer the job ended in claim, forget, register, so the claim is third
            // from the end; with a known writer it ended in claim, read, so it is second from the
            // end. This must be worked out before writer_ is set below.
            const PgRows& claim = results[results.size() - (writer_ == 0 ? 3 : 2)];
            // A row comes back only if this connection won the claim for the server's name; no row
            // means that the import was done before.
            importNeeded_ = !claim.rows.empty();
            if (writer_ == 0) {
                if (writer.rows.empty()) {
                    lose("no writer number");
                    return;
                }
                writer_ = pgInteger(writer.rows[0][0]);
                // Marks the number as not yet committed, so that lose() can forget it if the
                // set-up fails; the next attempt then registers a new one.
                writerNew_ = true;
            } else if (!writer.rows.empty()) {
                // A job whose commit went through but whose answer was lost
                // with the connection: its changes are in already.
                queue_.acknowledge(static_cast<std::uint64_t>(pgInteger(writer.rows[0][0])));
            }
            phase_ = Phase::Import;
            if (importNeeded_ && startState_) {
                importBan_ = startState_->first.begin();
                importRecord_ = startState_->second.begin();
            }
            break;
        }
        case Phase::Import:
            // More batches remain: the phase stays Import, and startSetupJob() below continues
            // from the saved iterators.
            if (!importLast_) break;
            // What the import wrote must not be written again.
            if (importNeeded_ && startState_ && importCovers_) queue_.forgetImported(importCovers_);
            importCovers_ = 0;
            writerNew_ = false;
            // Frees the copied maps and makes sure that a later reconnection cannot import them
            // again.
            startState_.reset();
            phase_ = Phase::Ready;
            refreshDue_ = true;
            retryDelay_ = kRetryFirstMs;
            if (!everConnected_)
                console_.write("database: bans and records shared through " + link_.where() +
                               (importNeeded_ ? "; the local files were imported" : "") + "\n");
            else
                console_.write("database: back; " + std::to_string(queue_.size()) +
                               " changes made meanwhile are being written\n");
            everConnected_ = true;
            lossReported_ = false;
            fullReported_ = false;
            return;
        default: return;
    }
    // Reached when the phase has advanced or another import batch is due; it sends the job that
    // phase_ now calls for.
    startSetupJob();
}

// ---- work: writes, fetches, refreshes ----

void PgStore::takeNotices() {
    for (PgNotice& n : link_.takeNotices()) {
        // A payload is one letter for the family followed by the key in hex: "b6162" names the ban
        // with key "ab". This store's own notifications are skipped, since the change came from
        // here.
        if (n.own || n.channel != sql::kChannel || n.payload.empty()) continue;
        std::string key = fromHex(n.payload.substr(1));
        // fromHex() gives "" for bad hex, but also for the valid payload "b", which names the
        // empty key. Only the first kind, where something follows the letter, is dropped.
        if (key.empty() && n.payload.size() > 1) continue;
        if (n.payload[0] == 'b') notifiedBans_.insert(key);
        else if (n.payload[0] == 'r') notifiedRecords_.insert(key);
        else if (n.payload[0] == 'a' && accounts_) notifiedAccounts_.insert(key);
    }
    // The limit applies to the three sets together: 2000 bans, 2000 records and 1001 accounts pass
    // it. The keys can be dropped because refreshDue_ makes the next refresh read the records as
    // well as the bans.
    if (notifiedBans_.size() + notifiedRecords_.size() + notifiedAccounts_.size() > kFetchLimit) {
        notifiedBans_.clear();
        notifiedRecords_.clear();
        notifiedAccounts_.clear();
        refreshDue_ = true;
    }
}

// Called only when no job is running. If the writer number has not been kept yet, the queued
// changes wait, but refreshes and fetches still go on below.
void PgStore::startWorkJob(std::uint64_t nowMs) {
    using namespace sql;
    std::vector<PgStatement> job;
    // Until the server has kept whose changes these are, none is written:
    // a crash could not tell which of them the database has.
    const bool mayWrite = !writerKept_ || writerKept_(writer_, queue_.lastSeq());
    if (!queue_.empty() && mayWrite) {
        jobImports_.clear();
        // Must name the last change that the loop below includes, as it is what gets acknowledged
        // here and in the database. With 1200 changes queued it is the number of the 500th; with
        // 30, that of the 30th.
        jobLastSeq_ = queue_.items()[std::min(queue_.size(), kWriteBatch) - 1].seq;
        // The writer's row first: a later connection of this writer reads
        // how far it got (kReadWriter) only once this job has committed or
        // failed, even where this connection ended with the job in flight;
        // and the job is refused where that writer is past its first change.
        const auto firstSeq = static_cast<std::int64_t>(queue_.items().front().seq);
        job = {plain(kBegin), PgStatement{kWriterBehind, {number(writer_), number(firstSeq)}},
               PgStatement{kAcknowledge, {number(writer_),
                                          number(static_cast<std::int64_t>(jobLastSeq_))}}};
        // One notification per key is enough, since the receivers read the current rows: 20 kill
        // changes of one player in this batch make 20 updates but a single notice.
        std::set<std::string> notices;
        std::size_t n = 0;
        for (const StoreChange& c : queue_.items()) {
            if (n++ == kWriteBatch) break;
            switch (c.kind) {
                case StoreChange::Kind::Ban:
                    job.push_back(banStatement(kBan, c.key, c.ban));
                    break;
                case StoreChange::Kind::Unban:
                    job.push_back(PgStatement{kUnban, {bytes(c.key)}});
                    break;
                case StoreChange::Kind::Kills:
                    if (c.value == 0)
                        job.push_back(PgStatement{kTouchRecord, {bytes(c.key)}});
                    else
                        job.push_back(PgStatement{kAddKills, {bytes(c.key), number(c.value)}});
                    break;
                case StoreChange::Kind::Medal:
                    job.push_back(PgStatement{kAddMedal, {bytes(c.key), number(c.value)}});
                    break;
                case StoreChange::Kind::Record: break;  // never queued
                case StoreChange::Kind::SetAccount:
                    job.push_back(PgStatement{kNoteAccountName, {bytes(c.key), bytes(serverName_)}});
                    job.push_back(PgStatement{
                        kSetAccount, {bytes(c.key), text(c.account.hash), bytes(serverName_)}});
                    break;
                case StoreChange::Kind::AddAccount:
                    job.push_back(PgStatement{
                        kAddAccount, {bytes(c.key), text(c.account.hash), bytes(serverName_)}});
                    // The insert may lose to an account already stored under this name, and this
                    // store ignores its own notification, so the key is remembered for
                    // finishWorkJob() to have it read back.
                    jobImports_.push_back(c.key);
                    break;
                case StoreChange::Kind::RemoveAccount:
                    job.push_back(PgStatement{kRemoveAccount, {bytes(c.key)}});
                    break;
            }
            // A new empty record tells the other servers nothing.
            if (c.kind == StoreChange::Kind::Kills && c.value == 0) continue;
            // Built in two steps: GCC 12 warns (wrongly) of an overlapping copy
            // in "b" + string when it compiles this for Windows.
            std::string payload(1, c.touchesBans() ? 'b' : c.touchesAccounts() ? 'a' : 'r');
            payload += toHex(c.key);
            if (notices.insert(payload).second)
                job.push_back(PgStatement{kNotify, {text(payload)}});
        }
        // Updates, acknowledgement and notifications commit together. PostgreSQL delivers the
        // notifications only after the commit, so a server that reacts to one finds the new rows.
        job.push_back(plain(kCommit));
        if (sendJob(job)) job_ = Job::Write;
        return;
    }
    // The two periods are separate: a refresh due only by the 60 s period reads bans and accounts,
    // while the 30 minute period sets refreshDue_ and so adds the records.
    if (nowMs - lastRecordRefresh_ >= kRecordRefreshPeriodMs) refreshDue_ = true;
    if (refreshDue_ || nowMs - lastRefresh_ >= kRefreshPeriodMs) {
        // Everything notified so far is in the snapshot.
        refreshingRecords_ = refreshDue_;
        notifiedBans_.clear();
        notifiedAccounts_.clear();
        // One snapshot for all the reads keeps them consistent with each other: medals match the
        // records read just before them, even while other servers write. applyRefresh() relies on
        // this order of statements.
        job = {plain(kBeginSnapshot), plain(kAllBans)};
        if (accounts_) job.push_back(plain(kAllAccounts));
        if (refreshingRecords_) {
            // Cleared only when the records are read too; otherwise these keys stay pending and a
            // later fetch job reads them.
            notifiedRecords_.clear();
            job.push_back(plain(kAllRecords));
            job.push_back(plain(kAllMedals));
        }
        job.push_back(plain(kCommit));
        if (sendJob(job)) {
            job_ = Job::Refresh;
            refreshDue_ = false;
        }
        return;
    }
    if (notifiedBans_.empty() && notifiedRecords_.empty() && notifiedAccounts_.empty()) return;
    fetchBans_.clear();
    fetchRecords_.clear();
    fetchAccounts_.clear();
    // Keys beyond the batch stay in the set for the next job: 450 notified bans take three, of
    // 200, 200 and 50. A key taken out here is not lost if the connection fails, because the
    // refresh after reconnecting covers it.
    while (!notifiedBans_.empty() && fetchBans_.size() < kFetchBatch) {
        fetchBans_.push_back(*notifiedBans_.begin());
        notifiedBans_.erase(notifiedBans_.begin());
        job.push_back(PgStatement{kOneBan, {bytes(fetchBans_.back())}});
    }
    while (!notifiedRecords_.empty() && fetchRecords_.size() < kFetchBatch) {
        fetchRecords_.push_back(*notifiedRecords_.begin());
        notifiedRecords_.erase(notifiedRecords_.begin());
        job.push_back(PgStatement{kOneRecord, {bytes(fetchRecords_.back())}});
        job.push_back(PgStatement{kOneRecordMedals, {bytes(fetchRecords_.back())}});
    }
    while (!notifiedAccounts_.empty() && fetchAccounts_.size() < kFetchBatch) {
        fetchAccounts_.push_back(*notifiedAccounts_.begin());
        notifiedAccounts_.erase(notifiedAccounts_.begin());
        job.push_back(PgStatement{kOneAccount, {bytes(fetchAccounts_.back())}});
    }
    if (sendJob(job)) job_ = Job::Fetch;
}

void PgStore::finishWorkJob(std::vector<PgRows>& results, std::uint64_t nowMs) {
    // Saved first because job_ is cleared before the answer is handled, leaving the store idle
    // whichever way this function ends.
    Job done = job_;
    job_ = Job::None;
    std::string error;
    if (!allOk(results, error)) {
        // A statement the database refused: try again on a new connection
        // rather than skip a change.
        lose(error);
        return;
    }
    switch (done) {
        case Job::Write:
            // Only now, with the COMMIT answered, may the changes leave the queue; dropping them
            // when they were sent would lose them with the connection.
            queue_.acknowledge(jobLastSeq_);
            // Queues a fetch of the imported accounts. If the database kept another hash,
            // compareAccount() reports it and the server takes that one over.
            notifiedAccounts_.insert(jobImports_.begin(), jobImports_.end());
            jobImports_.clear();
            break;
        case Job::Refresh:
            lastRefresh_ = nowMs;
            if (refreshingRecords_) lastRecordRefresh_ = nowMs;
            applyRefresh(results);
            break;
        case Job::Fetch: applyFetch(results); break;
        case Job::None: break;
    }
}

// Brings rows read from the database up to what they will be once this server's queue is written.
// Without it, a ban made here but not yet sent would be missing from the rows and be reported as
// lifted. A null key replays the whole queue and ignores family.
void PgStore::replayQueued(BanMap& bans, RecordMap& records, AccountMap& accounts,
                           const std::string* key, Family family) const {
    for (const StoreChange& c : queue_.items()) {
        if (key) {
            // The same text can be a ban key, a player name and an account name, so matching the
            // key alone would apply changes of another family.
            const Family of = c.touchesBans()       ? Family::Bans
                              : c.touchesAccounts() ? Family::Accounts
                                                    : Family::Records;
            if (c.key != *key || of != family) continue;
        }
        applyChange(c, bans, records, accounts);
    }
}

// The parameters serve both the import and the live ban statement, so both must number them in
// this order.
PgStatement PgStore::banStatement(const char* sql, const std::string& key,
                                  const BanEntry& ban) const {
    return PgStatement{sql, {bytes(key), bytes(ban.reason), bytes(serverName_),
                             number(ban.createdUnixMs), bytes(ban.by), number(ban.untilUnixMs)}};
}

// The columns of kAllBans after the key, or of kOneBan.
BanEntry PgStore::banOfRow(const std::vector<std::string>& row, std::size_t from) {
    BanEntry ban;
    ban.reason = row[from];
    ban.createdUnixMs = pgInteger(row[from + 1]);
    ban.by = row[from + 2];
    ban.untilUnixMs = pgInteger(row[from + 3]);
    return ban;
}

// The same reason, author and end are the same ban: the time it was made
// may differ by the database's rounding, or be the database's own where
// this server did not know it.
void PgStore::compareBan(const std::string& key, const BanEntry* theirs) {
    auto mine = bans_.find(key);
    if (!theirs) {
        if (mine != bans_.end()) found_.push_back(StoreChange::unbanned(key, ""));
    } else if (mine == bans_.end() || mine->second.reason != theirs->reason ||
               mine->second.by != theirs->by ||
               mine->second.untilUnixMs != theirs->untilUnixMs) {
        found_.push_back(StoreChange::banned(key, *theirs));
    }
}

// Reports the database's record whole, not as a difference, so applying it replaces kills and
// medals together. There is no null case as for bans, since records are not removed.
void PgStore::compareRecord(const std::string& key, const PlayerRecord& theirs) {
    auto mine = records_.find(key);
    if (mine == records_.end() || mine->second != theirs)
        found_.push_back(StoreChange::wholeRecord(key, theirs));
}

// Logins compare the hash only: an account with the same hash is the same,
// whenever and wherever it was last set.
void PgStore::compareAccount(const std::string& key, const Account* theirs) {
    auto mine = accounts_->find(key);
    if (!theirs) {
        if (mine != accounts_->end()) found_.push_back(StoreChange::accountRemoved(key));
    } else if (mine == accounts_->end() || mine->second.hash != theirs->hash) {
        found_.push_back(StoreChange::accountSet(key, *theirs));
    }
}

// changed_ is called once per answer, after the comparisons are finished, so the maps being walked
// do not change underneath them. found_ is emptied even without a callback, or the next answer
// would report these changes again.
void PgStore::reportFound() {
    if (!found_.empty() && changed_) changed_(found_);
    found_.clear();
}

// Builds the database's state in local maps, replays the queue onto them and reports where the
// server's maps differ. accounts_ and refreshingRecords_ must be as they were when the job was
// built, as they decide which result at points to.
void PgStore::applyRefresh(std::vector<PgRows>& results) {
    ++refreshes_;
    // results: BEGIN, bans, [accounts,] [records, medals,] COMMIT.
    std::size_t at = 1;
    BanMap bans;
    for (auto& row : results[at++].rows) bans[row[0]] = banOfRow(row, 1);
    AccountMap accounts;
    if (accounts_)
        for (auto& row : results[at++].rows)
            accounts[row[0]] = Account{row[1], pgInteger(row[2]), row[3]};
    RecordMap records;
    if (refreshingRecords_) {
        for (auto& row : results[at++].rows)
            records[row[0]].totalKills = clampKills(pgInteger(row[1]));
        for (auto& row : results[at++].rows)
            records[row[0]].earnedMedals.insert(static_cast<std::uint16_t>(pgInteger(row[1])));
    }
    // What this server did that the database has not taken yet still holds.
    replayQueued(bans, records, accounts, nullptr, Family::Bans);
    // Without record rows, the replay leaves records made of queued changes alone: a player with
    // 500 kills and 2 more queued would be compared as having 2, and be overwritten.
    if (!refreshingRecords_) records.clear();

    // Both maps in key order: one walk finds the bans that came and went.
    auto theirs = bans.begin();
    // With bans a and c here and b and c in the database: a has no match and is reported as
    // lifted, b is passed on the way to c and reported as new, and c is compared field by field.
    for (const auto& [key, ban] : bans_) {
        for (; theirs != bans.end() && theirs->first < key; ++theirs)
            compareBan(theirs->first, &theirs->second);
        if (theirs != bans.end() && theirs->first == key) {
            compareBan(key, &theirs->second);
            ++theirs;
        } else {
            compareBan(key, nullptr);
        }
    }
    for (; theirs != bans.end(); ++theirs) compareBan(theirs->first, &theirs->second);
    if (accounts_) {
        // This pass finds accounts that the database no longer has; the next one finds those that
        // are new or have another hash.
        for (const auto& [name, account] : *accounts_)
            if (!accounts.count(name)) compareAccount(name, nullptr);
        for (const auto& [name, account] : accounts) compareAccount(name, &account);
    }
    // Records are never removed: one made here that the database lacks
    // (its change was refused by a full queue) stays.
    for (const auto& [name, record] : records) compareRecord(name, record);
    reportFound();
}

// The results carry no keys, so they are matched by position: startWorkJob() sent one statement
// per ban, two per record and one per account, in that order and without BEGIN, so i starts at 0.
void PgStore::applyFetch(std::vector<PgRows>& results) {
    std::size_t i = 0;
    for (const std::string& key : fetchBans_) {
        const PgRows& r = results[i++];
        BanMap one;
        RecordMap none;
        AccountMap noAccounts;
        // No row means that the ban was lifted elsewhere: one stays empty unless a queued change
        // fills it, and a null is then compared.
        if (!r.rows.empty()) one[key] = banOfRow(r.rows[0], 0);
        replayQueued(one, none, noAccounts, &key, Family::Bans);
        auto it = one.find(key);
        compareBan(key, it == one.end() ? nullptr : &it->second);
    }
    for (const std::string& name : fetchRecords_) {
        const PgRows& kills = results[i++];
        const PgRows& medals = results[i++];
        // The database knows nothing of this player, so the server's own record stays. Going on
        // would compare it with an empty one and wipe it.
        if (kills.rows.empty() && medals.rows.empty()) continue;
        BanMap none;
        RecordMap one;
        AccountMap noAccounts;
        PlayerRecord& r = one[name];
        if (!kills.rows.empty()) r.totalKills = clampKills(pgInteger(kills.rows[0][0]));
        for (auto& row : medals.rows) r.earnedMedals.insert(static_cast<std::uint16_t>(pgInteger(row[0])));
        replayQueued(none, one, noAccounts, &name, Family::Records);
        compareRecord(name, one[name]);
    }
    for (const std::string& name : fetchAccounts_) {
        const PgRows& r = results[i++];
        BanMap none;
        RecordMap noRecords;
        AccountMap one;
        if (!r.rows.empty())
            one[name] = Account{r.rows[0][0], pgInteger(r.rows[0][1]), r.rows[0][2]};
        replayQueued(none, noRecords, one, &name, Family::Accounts);
        auto it = one.find(name);
        compareAccount(name, it == one.end() ? nullptr : &it->second);
    }
    reportFound();
}

// ---- opening ----

std::unique_ptr<SharedStore> openSharedStore(const SharedStoreSetup& setup) {
    bool hasPassword = false, looksUpName = false;
    std::string error = PgLink::checkConnectionString(setup.connection, hasPassword, looksUpName);
    if (!error.empty()) {
        setup.console.write("database: the connection string cannot be used (" + error +
                            "); bans and records stay in the local files\n");
        return nullptr;
    }
    if (looksUpName)
        setup.console.write(
            "database: the host is a name, which libpq looks up while the game loop waits at each "
            "connection attempt; give its address as hostaddr= too\n");
    if (hasPassword)
        setup.console.write(
            "database: the password in the connection string is not used; it belongs in "
            "auth.cfg (databasePassword) or libpq's password file\n");
    return std::make_unique<PgStore>(setup);
}

}  // namespace store
