// A PostgreSQL server of the test's own: initdb into a fresh temporary
// folder, the server listening only on a Unix socket in that folder (no TCP
// port), stopped and removed when the test ends. Where the test runs as
// root the server runs as an unprivileged user (postgres, else nobody),
// since PostgreSQL refuses root.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

typedef struct pg_conn PGconn;

namespace support {

// True where the environment variable CI is set (to anything but ""): there
// a test that cannot have its PostgreSQL cluster fails, so a machine that
// lost its PostgreSQL cannot pass by skipping them all. Elsewhere it is
// skipped, with the reason.
bool databaseTestsRequired();

// In a test or its SetUp(): goes on only where `ok`.
#define KORVAK_REQUIRE_DATABASE(ok, why)                          \
    do {                                                          \
        if (!(ok)) {                                              \
            if (::support::databaseTestsRequired()) FAIL() << why; \
            GTEST_SKIP() << why;                                  \
        }                                                         \
    } while (0)

class PgCluster {
public:
    // Creates and starts the cluster, with a superuser "korvak", a role
    // "korvak_pw" that must give its password ("secret-pw") and a
    // database "korvak". ok() false (with why()) where PostgreSQL's
    // programs are not installed or the start failed.
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    // The socket folder, and a libpq connection string for the database.
    const std::string& socketDir() const { return dir_; }
    std::string conninfo(const std::string& user = "korvak") const;

    // Fast shutdown (sessions ended) and a new start on the same data.
    bool stop();
    bool start();
    bool running() const { return pid_ > 0; }

private:
    bool run(const std::vector<std::string>& argv, bool background, pid_t* child);
    bool waitReady();

    std::string dir_;   // ends without '/'
    std::string bin_;   // PostgreSQL's program folder
    uid_t uid_ = 0;     // who runs the server (0: this process's user)
    gid_t gid_ = 0;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string why_;
};

// A plain blocking session for the test's own statements.
class PgSession {
public:
    explicit PgSession(const std::string& conninfo);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    bool ok() const;
    // Runs one statement with bytea parameters; the rows in binary form
    // (bytea and text as their bytes). ok false on any error (error set).
    std::vector<std::vector<std::string>> query(const std::string& sql,
                                                const std::vector<std::string>& byteaParams = {});
    bool exec(const std::string& sql) {
        query(sql);
        return lastOk;
    }
    bool lastOk = false;
    std::string error;
    PGconn* conn = nullptr;
};

}  // namespace support
