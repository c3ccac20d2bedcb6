/*
 * Runs a throwaway PostgreSQL server as a child process of the test and reaches it over a Unix
 * socket in a temporary folder. The constructor finds the programs, makes the folder, runs initdb,
 * writes the login rules, starts the server and creates the role and database; a step that fails
 * leaves its reason in why_ and ok_ false. run() forks both the awaited initdb and the lasting
 * postgres, and pid_ above 0 means a server is held, which start() and stop() go by. The
 * destructor stops the server before it removes the folder. PgSession is a separate blocking libpq
 * connection.
 */
#include "support/pg_cluster.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace support {

namespace {

// The newest installed server's programs (Debian keeps each major version
// in a folder of its own); KORVAK_PG_BIN names another folder.
std::string findBinaries() {
    if (const char* env = std::getenv("KORVAK_PG_BIN")) return env;
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    // With ec, a missing folder gives an empty loop instead of an exception, and the empty result
    // then means "not installed".
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = entry.path().string() + "/bin";
        if (!std::filesystem::exists(bin + "/initdb") || !std::filesystem::exists(bin + "/postgres"))
            continue;
        // Versions compare as numbers: "9.6" gives 9 and "16" gives 16, so 16 wins although it
        // sorts first as text. A name without leading digits gives 0 and loses to any numbered
        // folder from 1 up.
        int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion) {
            bestVersion = version;
            best = bin;
        }
    }
    return best;
}

// Polls every 10 ms until the child ends and returns the raw wait status, so exit code 1 comes
// back as 256. -1 means that waitpid failed or that the limit ran out; in the second case the
// child has been killed and reaped.
int waitChild(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool databaseTestsRequired() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

PgCluster::PgCluster() {
    bin_ = findBinaries();
    if (bin_.empty()) {
        why_ = "PostgreSQL's server programs are not installed (tools/install-deps test)";
        return;
    }
    char tmpl[] = "/tmp/korvak-pg-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "no temporary folder";
        return;
    }
    // Set as soon as the folder exists, so the destructor removes it after a failure in any later
    // step too.
    dir_ = tmpl;
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw) pw = getpwnam("nobody");
        if (!pw) {
            why_ = "no unprivileged user to run PostgreSQL as";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (chown(dir_.c_str(), uid_, gid_) != 0) {
            why_ = "cannot hand the folder to the server's user";
            return;
        }
    }
    if (!run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "korvak", "-A", "trust", "-N", "-E",
              "UTF8", "--locale=C"},
             false, nullptr)) {
        why_ = "initdb failed";
        return;
    }
    {
        // One role must give its password; everyone else is trusted.
        std::ofstream hba(dir_ + "/data/pg_hba.conf", std::ios::trunc);
        // PostgreSQL applies the first line that matches, so the korvak_pw line has to stand
        // before the one for all users.
        hba << "local all korvak_pw scram-sha-256\nlocal all all trust\n";
    }
    if (!start()) return;
    // conninfo() already names the database korvak, which does not exist yet. libpq lets a later
    // dbname replace an earlier one, so this session opens postgres instead.
    PgSession admin(conninfo() + " dbname=postgres");
    if (!admin.exec("CREATE ROLE korvak_pw LOGIN PASSWORD 'secret-pw'") ||
        !admin.exec("CREATE DATABASE korvak OWNER korvak_pw")) {
        why_ = "set-up statements failed: " + admin.error;
        return;
    }
    ok_ = true;
}

PgCluster::~PgCluster() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PgCluster::conninfo(const std::string& user) const {
    return "host=" + dir_ + " dbname=korvak user=" + user;
}

bool PgCluster::run(const std::vector<std::string>& argv, bool background, pid_t* child) {
    std::string log = dir_ + "/log";
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // Nothing of the test's (listening sockets above all) may live on
        // in the server.
        close_range(3, ~0U, 0);
        // Groups go first and the user last, since after setuid the process may no longer change
        // its groups. All of it comes before the prctl below because Linux clears the parent-death
        // signal when the credentials change.
        if (uid_ != 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
        }
        // The server goes when the test does, even one that was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("LC_ALL", "C", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (background) {
        *child = pid;
        return true;
    }
    int status = waitChild(pid, std::chrono::seconds(60));
    // -1 is no wait status, so it is ruled out before the macros take the value apart. A program
    // ended by a signal counts as a failure.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PgCluster::start() {
    if (pid_ > 0) return true;
    if (uid_ != 0) chown((dir_ + "/data/pg_hba.conf").c_str(), uid_, gid_);
    if (!run({bin_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-c", "listen_addresses=",
              "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"},
             true, &pid_)) {
        why_ = "cannot start postgres";
        return false;
    }
    if (!waitReady()) {
        why_ = "postgres did not become ready; see " + dir_ + "/log";
        stop();
        return false;
    }
    return true;
}

bool PgCluster::waitReady() {
    std::string info = conninfo() + " dbname=postgres";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQping(info.c_str()) == PQPING_OK) return true;
        int status = 0;
        // The server ended by itself, for example on a bad setting. This call has reaped it, so
        // pid_ is cleared to keep stop() from signalling a process id that may by now belong to
        // another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PgCluster::stop() {
    if (pid_ <= 0) return true;
    kill(pid_, SIGINT);  // fast shutdown: sessions are ended at once
    int status = waitChild(pid_, std::chrono::seconds(30));
    // Cleared however the wait ended, so that start() launches a new server and a second stop()
    // does nothing. The result tells only that the server ended within the limit, not with which
    // exit code.
    pid_ = -1;
    return status >= 0;
}

PgSession::PgSession(const std::string& info) { conn = PQconnectdb(info.c_str()); }

PgSession::~PgSession() {
    if (conn) PQfinish(conn);
}

bool PgSession::ok() const { return conn && PQstatus(conn) == CONNECTION_OK; }

std::vector<std::vector<std::string>> PgSession::query(const std::string& sql,
                                                       const std::vector<std::string>& params) {
    std::vector<std::vector<std::string>> rows;
    lastOk = false;
    if (!ok()) {
        // A failed PQconnectdb still leaves a connection object that holds the reason; it is null
        // only where libpq could not allocate one.
        error = conn ? PQerrorMessage(conn) : "no connection";
        return rows;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const std::string& p : params) {
        values.push_back(p.data());
        lengths.push_back(static_cast<int>(p.size()));
        formats.push_back(1);
    }
    // The null type list leaves it to the server to infer each parameter's type from the
    // statement.
    PGresult* res = PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        lastOk = true;
        for (int r = 0; r < PQntuples(res); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < PQnfields(res); ++c)
                row.emplace_back(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
            rows.push_back(std::move(row));
        }
    } else {
        error = PQresultErrorMessage(res);
    }
    // The rows hold copies by now; the pointers from PQgetvalue belong to res and end here.
    PQclear(res);
    return rows;
}

}  // namespace support
