/*
 * Runs the test's own PostgreSQL server as a child process, reached over a Unix socket in its
 * temporary folder or, with loopbackTcp, over a port of 127.0.0.1. The constructor prepares the
 * data folder with initdb, writes the login rules, calls start() and then creates the role and
 * database through a PgSession; ok_ turns true only after the last step. Server holds the process
 * id, folder, user and port that these steps share. start() launches postgres through Server::run
 * and waits in Server::waitReady, and stop() can be followed by another start() on the same data
 * and port.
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
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace support {

// Defined here so that the header needs no process or user types. A pid above 0 means that a
// server is held and has not been reaped yet.
struct PgCluster::Server {
    bool run(const std::vector<std::string>& argv, bool background, pid_t* child);
    bool waitReady(const std::string& info);

    std::string dir;    // ends without '/'
    std::string bin;    // PostgreSQL's program folder
    uid_t uid = 0;      // who runs the server (0: this process's user)
    gid_t gid = 0;
    pid_t pid = -1;
    int port = 0;       // on 127.0.0.1; 0 for the Unix socket only
};

namespace {

// The newest installed server's programs (Debian keeps each major version
// in a folder of its own); KORVAK_PG_BIN names another folder.
std::string findBinaries() {
    // Taken as it stands, without a check that initdb and postgres are there; a wrong folder shows
    // up later as a failed initdb.
    if (const char* env = std::getenv("KORVAK_PG_BIN")) return env;
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = entry.path().string() + "/bin";
        if (!std::filesystem::exists(bin + "/initdb") || !std::filesystem::exists(bin + "/postgres"))
            continue;
        int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion) {
            bestVersion = version;
            best = bin;
        }
    }
    return best;
}

int waitChild(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // Only an interrupted call is tried again. Other errors, such as the child having been
        // reaped already, would repeat until the limit.
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A port of 127.0.0.1 that nothing listens on just now.
int freeLoopbackPort() {
    // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back.
    // Closing the socket gives the port up again, so it is only a proposal to the server. 0 is
    // returned on failure, the value that stands for no TCP port.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

}  // namespace

PgCluster::PgCluster(bool loopbackTcp) : server_(std::make_unique<Server>()) {
    Server& sv = *server_;
    sv.bin = findBinaries();
    if (sv.bin.empty()) {
        why_ = "PostgreSQL's server programs are not installed (tools/install-deps test)";
        return;
    }
    char tmpl[] = "/tmp/korvak-pg-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "no temporary folder";
        return;
    }
    sv.dir = tmpl;
    // Only root has to switch users. Otherwise uid stays 0, which run() and start() read as "keep
    // the current user".
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw) pw = getpwnam("nobody");
        if (!pw) {
            why_ = "no unprivileged user to run PostgreSQL as";
            return;
        }
        sv.uid = pw->pw_uid;
        sv.gid = pw->pw_gid;
        if (chown(sv.dir.c_str(), sv.uid, sv.gid) != 0) {
            why_ = "cannot hand the folder to the server's user";
            return;
        }
    }
    // Waits for initdb to finish, with its output in the log file. -U makes korvak the superuser,
    // and -N skips the syncing to disk, which a folder deleted after the test does not need.
    if (!sv.run({sv.bin + "/initdb", "-D", sv.dir + "/data", "-U", "korvak", "-A", "trust", "-N", "-E",
              "UTF8", "--locale=C"},
             false, nullptr)) {
        why_ = "initdb failed";
        return;
    }
    {
        // One role must give its password; everyone else is trusted.
        std::ofstream hba(sv.dir + "/data/pg_hba.conf", std::ios::trunc);
        hba << "local all korvak_pw scram-sha-256\nlocal all all trust\n"
               "host all korvak_pw 127.0.0.1/32 scram-sha-256\nhost all all 127.0.0.1/32 trust\n";
    }
    // A port found free may be taken before the server binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt asks for a new port, since the one before may have been taken in the
        // meantime.
        if (loopbackTcp) sv.port = freeLoopbackPort();
        if (start()) break;
        // With the Unix socket alone there is no port to change, so the first failure is final and
        // why_ keeps the reason from start().
        if (!loopbackTcp) return;
    }
    // Reached with no server after five failed attempts; why_ then holds the reason of the last
    // one.
    if (sv.pid <= 0) return;
    PgSession admin(conninfo() + " dbname=postgres");
    if (!admin.exec("CREATE ROLE korvak_pw LOGIN PASSWORD 'secret-pw'") ||
        !admin.exec("CREATE DATABASE korvak OWNER korvak_pw")) {
        why_ = "set-up statements failed: " + admin.error;
        return;
    }
    ok_ = true;
}

PgCluster::~PgCluster() {
    // The server must be gone before its folder is, or it could go on writing files there during
    // the removal.
    stop();
    if (!server_->dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(server_->dir, ec);
    }
}

std::string PgCluster::conninfo(const std::string& user) const {
    if (server_->port > 0)
        return "host=127.0.0.1 port=" + std::to_string(server_->port) + " dbname=korvak user=" + user;
    return "host=" + server_->dir + " dbname=korvak user=" + user;
}

int PgCluster::tcpPort() const { return server_->port; }

bool PgCluster::Server::run(const std::vector<std::string>& argv, bool background, pid_t* child) {
    std::string log = dir + "/log";
    pid_t forked = fork();
    if (forked < 0) return false;
    if (forked == 0) {
        // Opened before the switch of user, so the server writes through the inherited descriptor
        // and needs no rights of its own to the file. Appending keeps the output of initdb and of
        // each start together.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // Nothing of the test's (listening sockets above all) may live on
        // in the server.
        close_range(3, ~0U, 0);
        if (uid != 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        }
        // The server goes when the test does, even one that was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("LC_ALL", "C", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process. 127 marks a program that could not be executed.
        _exit(127);
    }
    if (background) {
        *child = forked;
        // True says only that the fork worked. A failed execv shows when waitReady() finds the
        // child ended.
        return true;
    }
    int status = waitChild(forked, std::chrono::seconds(60));
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PgCluster::start() {
    Server& sv = *server_;
    if (sv.pid > 0) return true;
    // The server has to read this file under its own user, so the owner is set before the launch.
    if (sv.uid != 0) chown((sv.dir + "/data/pg_hba.conf").c_str(), sv.uid, sv.gid);
    // These settings give up safety against a crash of the machine for speed; the data is thrown
    // away with the cluster.
    std::vector<std::string> argv{sv.bin + "/postgres", "-D", sv.dir + "/data", "-k", sv.dir,
                                  "-c", "fsync=off", "-c", "synchronous_commit=off",
                                  "-c", "full_page_writes=off"};
    if (sv.port > 0) {
        argv.insert(argv.end(), {"-c", "listen_addresses=127.0.0.1", "-p", std::to_string(sv.port)});
    } else {
        argv.insert(argv.end(), {"-c", "listen_addresses="});
    }
    if (!sv.run(argv, true, &sv.pid)) {
        why_ = "cannot start postgres";
        return false;
    }
    if (!sv.waitReady(conninfo() + " dbname=postgres")) {
        why_ = "postgres did not become ready; see " + sv.dir + "/log";
        // Ends a server that is still running after the 30 seconds. Where it had already exited,
        // waitReady() set pid to -1 and this does nothing.
        stop();
        return false;
    }
    return true;
}

bool PgCluster::Server::waitReady(const std::string& info) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // PQping needs no valid login: it tells only whether the server accepts connections, so a
        // server still starting up is asked again.
        if (PQping(info.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PgCluster::stop() {
    Server& sv = *server_;
    if (sv.pid <= 0) return true;
    kill(sv.pid, SIGINT);  // fast shutdown: sessions are ended at once
    int status = waitChild(sv.pid, std::chrono::seconds(30));
    sv.pid = -1;
    return status >= 0;
}

}  // namespace support
