// A PostgreSQL server of the test's own, stopped and removed when the test
// ends. On Linux: initdb into a fresh temporary folder, the server listening
// on a Unix socket in that folder and, where asked, on a TCP port of
// 127.0.0.1; where the test runs as root the server runs as an unprivileged
// user (postgres, else nobody), since PostgreSQL refuses root.
// The Windows tests (under Wine) cannot start PostgreSQL's Linux programs:
// there each cluster is made on the Linux side by korvak-pg-host
// (tests/support/pg_cluster_host_main.cpp, which make test-windows runs the
// tests under) and reached over TCP on 127.0.0.1.
#pragma once

#include <memory>
#include <string>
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
    // programs are not installed or the start failed. With loopbackTcp the
    // server also listens on a free port of 127.0.0.1 and conninfo() names
    // that port.
    explicit PgCluster(bool loopbackTcp = false);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    // A libpq connection string for the database.
    std::string conninfo(const std::string& user = "korvak") const;
    // The TCP port on 127.0.0.1, 0 for none.
    int tcpPort() const;

    // Fast shutdown (sessions ended) and a new start on the same data.
    bool stop();
    bool start();

private:
    struct Server;  // how this OS gets at the server
    std::unique_ptr<Server> server_;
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
