// libpq in non-blocking and pipeline mode. Nothing here waits: every call
// into libpq is one that returns at once on a non-blocking socket, and the
// connection's own steps are taken only when its socket is ready for them.
#include "store/pg_link.h"

#include <libpq-fe.h>

#include <algorithm>

#include "platform/net.h"

namespace store {

namespace {

// Null, empty text and text that starts with a line break all give the fallback, so a failure is
// never reported as an empty string.
std::string firstLine(const char* message) {
    std::string s = message ? message : "";
    std::size_t end = s.find('\n');
    if (end != std::string::npos) s.resize(end);
    return s.empty() ? "connection failed" : s;
}

// Copies everything out, so the caller can clear the result straight after. A command without rows
// gives ok with no rows, and an SQL NULL becomes an empty string. The length comes from libpq
// because binary values may hold zero bytes.
PgRows convert(PGresult* res) {
    PgRows out;
    ExecStatusType status = PQresultStatus(res);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        out.ok = true;
        int rows = PQntuples(res);
        int cols = PQnfields(res);
        out.rows.reserve(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            row.reserve(static_cast<std::size_t>(cols));
            for (int c = 0; c < cols; ++c)
                row.emplace_back(PQgetvalue(res, r, c),
                                 static_cast<std::size_t>(PQgetlength(res, r, c)));
            out.rows.push_back(std::move(row));
        }
    } else if (status == PGRES_PIPELINE_ABORTED) {
        out.error = "not run: an earlier statement of the job failed";
    } else {
        out.error = firstLine(PQresultErrorMessage(res));
    }
    return out;
}

}  // namespace

std::int64_t pgInteger(const std::string& column) {
    if (column.size() != 2 && column.size() != 4 && column.size() != 8) return 0;
    std::uint64_t v = 0;
    for (unsigned char c : column) v = v << 8 | c;
    // Sign-extend the narrower widths.
    unsigned shift = 64 - 8 * static_cast<unsigned>(column.size());
    // Shifting up as unsigned puts the column's sign bit at the top, and shifting down as signed
    // spreads it. The bytes FF FE give v = 0xFFFE and shift 48, so the result is -2.
    return static_cast<std::int64_t>(v << shift) >> shift;
}

PgLink::~PgLink() { close(); }

std::string PgLink::checkConnectionString(const std::string& conninfo, bool& hasPassword,
                                          bool& looksUpName) {
    // Both flags are set before parsing, so they hold false when an error is returned.
    hasPassword = false;
    looksUpName = false;
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (!options) {
        std::string why = parseError ? firstLine(parseError) : "out of memory";
        if (parseError) PQfreemem(parseError);
        return why;
    }
    std::string host, hostaddr;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        std::string key = o->keyword;
        std::string val = o->val ? o->val : "";
        if (key == "password" && !val.empty()) hasPassword = true;
        if (key == "host") host = val;
        if (key == "hostaddr") hostaddr = val;
    }
    PQconninfoFree(options);
    // A socket folder or an address literal needs no lookup.
    if (hostaddr.empty()) {
        std::size_t start = 0;
        // The host may be a comma-separated list, and one name in it is enough to set looksUpName.
        // For "a," the entries are "a" and an empty one; start then becomes 3, past the size of 2,
        // and the loop ends.
        while (start <= host.size() && !host.empty()) {
            std::size_t end = host.find(',', start);
            if (end == std::string::npos) end = host.size();
            std::string h = host.substr(start, end - start);
            bool literal = h.empty() || h[0] == '/' || h[0] == '@' ||
                           h.find(':') != std::string::npos ||
                           h.find_first_not_of("0123456789.") == std::string::npos;
            if (!literal) looksUpName = true;
            start = end + 1;
        }
    }
    return "";
}

// Leaves error_ and notices_ alone, so the last failure and notifications already received can
// still be read afterwards.
void PgLink::close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    state_ = State::Closed;
    running_ = done_ = inStatement_ = false;
    results_.clear();
}

// PQfinish frees libpq's message buffer, so callers pass text already copied by firstLine. Results
// not yet taken are dropped and jobDone() turns false, so whoever waits for a job must watch
// state() too.
void PgLink::fail(const std::string& why) {
    error_ = why;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    state_ = State::Broken;
    running_ = done_ = inStatement_ = false;
    results_.clear();
}

bool PgLink::start(const std::string& conninfo, const std::string& password) {
    close();
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (!options) {
        fail(parseError ? firstLine(parseError) : "the connection string cannot be read");
        if (parseError) PQfreemem(parseError);
        return false;
    }
    // The connection string never carries the password: it comes from the
    // caller (auth.cfg) or libpq's password file.
    std::vector<std::string> keys, values;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        // PQconninfoParse lists the options it knows, with a null value for those not given.
        // Skipping these leaves them to libpq's own defaults and lets the search below see just
        // what the operator set.
        if (!o->val || std::string(o->keyword) == "password") continue;
        keys.emplace_back(o->keyword);
        values.emplace_back(o->val);
    }
    PQconninfoFree(options);
    if (!password.empty()) {
        keys.emplace_back("password");
        values.push_back(password);
    }
    // Unless the operator chose otherwise: a name in pg_stat_activity, and
    // over TCP a dead peer noticed within about a minute instead of hours.
    static const char* const defaults[][2] = {{"application_name", "korvakserver"},
                                              {"keepalives_idle", "30"},
                                              {"keepalives_interval", "10"},
                                              {"keepalives_count", "3"},
                                              {"tcp_user_timeout", "60000"}};
    // With "keepalives_idle=5" in the connection string the key is found and 5 stays; the other
    // entries are still added.
    for (const auto& d : defaults)
        if (std::find(keys.begin(), keys.end(), d[0]) == keys.end()) {
            keys.emplace_back(d[0]);
            values.emplace_back(d[1]);
        }
    // The pointers are taken only now that keys and values have stopped growing, since growth
    // could move the strings. libpq needs the null entry that ends each array.
    std::vector<const char*> k, v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].c_str());
        v.push_back(values[i].c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);

    // The 0 keeps libpq from expanding dbname as a connection string of its own; the string was
    // already parsed above.
    conn_ = PQconnectStartParams(k.data(), v.data(), 0);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        fail(conn_ ? firstLine(PQerrorMessage(conn_)) : "out of memory");
        return false;
    }
    // The server's notices (and the message of a session it ends) would go
    // to standard error; what matters reaches the console through error().
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    state_ = State::Connecting;
    connectWants_ = 2;  // the first step waits for the socket to be writable
    return true;
}

std::string PgLink::where() const {
    if (!conn_) return "";
    std::string host = PQhost(conn_) ? PQhost(conn_) : "";
    std::string db = PQdb(conn_) ? PQdb(conn_) : "";
    return db + " on " + host;
}

void PgLink::poll() {
    if (state_ == State::Connecting) pollConnecting();
    // Not an else: a connection that became ready in the step above is served in the same call.
    if (state_ == State::Ready) pollReady();
}

void PgLink::pollConnecting() {
    // Asked for on every call, because libpq may switch to another socket while connecting.
    // PQconnectPoll could block if called before the socket is ready.
    platform::SocketHandle s = PQsocket(conn_);
    if (s >= 0) {
        int ready = platform::testReadiness(
            s, connectWants_ == 1 ? platform::Readiness::Readable : platform::Readiness::Writable);
        if (ready == 0) return;
    }
    switch (PQconnectPoll(conn_)) {
        case PGRES_POLLING_READING: connectWants_ = 1; return;
        case PGRES_POLLING_WRITING: connectWants_ = 2; return;
        case PGRES_POLLING_FAILED: fail(firstLine(PQerrorMessage(conn_))); return;
        case PGRES_POLLING_OK: break;
        default: return;
    }
    // Pipeline mode needs an established, idle connection, so this waits for the handshake. The
    // two calls report success differently: 0 for the first, 1 for the second.
    if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) != 1) {
        fail(firstLine(PQerrorMessage(conn_)));
        return;
    }
    state_ = State::Ready;
}

bool PgLink::send(const std::vector<PgStatement>& job) {
    // A finished job whose results were not taken also refuses a new one, since results_ is
    // cleared below.
    if (state_ != State::Ready || running_ || done_) return false;
    // No parameter types are passed, so the server takes them from the SQL, such as $1::bytea.
    // Results are requested in binary, which pgInteger relies on.
    for (const PgStatement& st : job) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const PgParam& p : st.params) {
            values.push_back(p.value.data());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.bytes ? 1 : 0);
        }
        // Text parameters must end in a NUL; std::string's data() does.
        if (!PQsendQueryParams(conn_, st.sql.c_str(), static_cast<int>(st.params.size()), nullptr,
                               values.data(), lengths.data(), formats.data(), 1)) {
            fail(firstLine(PQerrorMessage(conn_)));
            return false;
        }
    }
    // PQflush gives 1 when the socket took only part of the data. That is no failure: pollReady
    // flushes the rest.
    if (!PQpipelineSync(conn_) || PQflush(conn_) < 0) {
        fail(firstLine(PQerrorMessage(conn_)));
        return false;
    }
    expected_ = job.size();
    results_.clear();
    results_.reserve(expected_);
    inStatement_ = false;
    running_ = true;
    done_ = false;
    return true;
}

void PgLink::pollReady() {
    // Flushing and reading go together on each call, so that a large job keeps moving while
    // answers come back. Reading also happens with no job running, which is how notifications
    // arrive.
    if (PQflush(conn_) < 0 || !PQconsumeInput(conn_)) {
        fail(firstLine(PQerrorMessage(conn_)));
        return;
    }
    int ownPid = PQbackendPID(conn_);
    while (PGnotify* n = PQnotifies(conn_)) {
        notices_.push_back(PgNotice{n->relname ? n->relname : "", n->extra ? n->extra : "",
                                    n->be_pid == ownPid});
        PQfreemem(n);
    }
    // PQgetResult would wait while PQisBusy is true. Two statements arrive as result, NULL,
    // result, NULL, sync; these may be spread over several calls, which is why inStatement_ is a
    // member.
    while (running_ && !PQisBusy(conn_)) {
        PGresult* res = PQgetResult(conn_);
        if (!res) {
            // Ends one statement's results; a second NULL means nothing
            // more is there yet.
            if (!inStatement_) break;
            inStatement_ = false;
            continue;
        }
        if (PQresultStatus(res) == PGRES_PIPELINE_SYNC) {
            PQclear(res);
            // Statements the server never answered (the connection ended
            // mid-job) count as failed.
            while (results_.size() < expected_) results_.push_back(PgRows{false, "no answer", {}});
            running_ = false;
            done_ = true;
            break;
        }
        // Only the first result of a statement is kept, so results_[i] belongs to statement i. If
        // the second of three fails, the third still gets an entry, marked as not run.
        if (!inStatement_ && results_.size() < expected_) results_.push_back(convert(res));
        inStatement_ = true;
        PQclear(res);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) fail(firstLine(PQerrorMessage(conn_)));
}

std::vector<PgRows> PgLink::takeResults() {
    // This is what lets send() accept the next job.
    done_ = false;
    std::vector<PgRows> out;
    out.swap(results_);
    return out;
}

std::vector<PgNotice> PgLink::takeNotices() {
    std::vector<PgNotice> out;
    out.swap(notices_);
    return out;
}

}  // namespace store
