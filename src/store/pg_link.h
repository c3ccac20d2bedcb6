// One connection to PostgreSQL driven without ever waiting: the connection
// is made with PQconnectStartParams/PQconnectPoll, and each job (a short
// list of parameterised statements ending in one sync point) goes out in
// pipeline mode, so a job of hundreds of statements costs one round trip.
// poll() does whatever the socket allows right now and returns.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

namespace store {

// A statement parameter: bytes sent as bytea (binary), or text such as a
// decimal number or a notification payload.
struct PgParam {
    std::string value;
    bool bytes = false;
};

struct PgStatement {
    std::string sql;
    std::vector<PgParam> params;
};

// The rows of one statement's result, every column in binary form (bytea
// and text as their bytes, integers big-endian).
struct PgRows {
    bool ok = false;      // the statement ran
    std::string error;    // first line of the server's message when !ok
    std::vector<std::vector<std::string>> rows;
};

// Reads a big-endian integer column of 2, 4 or 8 bytes; 0 for anything else.
std::int64_t pgInteger(const std::string& column);

// A notification from LISTEN.
struct PgNotice {
    std::string channel;
    std::string payload;
    bool own = false;  // sent by this connection's own session
};

class PgLink {
public:
    enum class State { Closed, Connecting, Ready, Broken };

    PgLink() = default;
    ~PgLink();
    PgLink(const PgLink&) = delete;
    PgLink& operator=(const PgLink&) = delete;

    // "" when libpq can read the connection string, else why not;
    // hasPassword tells whether it names a password (which is never used),
    // looksUpName whether libpq must resolve a host name (without hostaddr),
    // which it does inside the connection start, waiting.
    static std::string checkConnectionString(const std::string& conninfo, bool& hasPassword,
                                             bool& looksUpName);

    // Starts connecting. password "" leaves it to the connection string's
    // absence of one and libpq's password file. False (state Broken) when
    // libpq refused at once; error() says why.
    bool start(const std::string& conninfo, const std::string& password);
    // Makes whatever progress the socket allows; never waits.
    void poll();
    void close();

    State state() const { return state_; }
    // The last failure, one line.
    const std::string& error() const { return error_; }
    // Where the connection goes, for console lines (never the password).
    std::string where() const;

    // Sends a job (Ready, no job running). Its results come from takeResults
    // once jobDone() is true.
    bool send(const std::vector<PgStatement>& job);
    bool busy() const { return running_; }
    bool jobDone() const { return done_; }
    std::vector<PgRows> takeResults();

    std::vector<PgNotice> takeNotices();

private:
    void fail(const std::string& why);
    void pollConnecting();
    void pollReady();

    PGconn* conn_ = nullptr;
    State state_ = State::Closed;
    int connectWants_ = 0;  // 1 read, 2 write: what PQconnectPoll last asked for
    std::string error_;
    bool running_ = false;         // a job's results are still awaited
    bool done_ = false;            // the job's results are complete
    std::size_t expected_ = 0;     // statements of the running job
    std::vector<PgRows> results_;  // of the running job, in order
    bool inStatement_ = false;     // a result of the current statement was seen
    std::vector<PgNotice> notices_;
};

}  // namespace store
