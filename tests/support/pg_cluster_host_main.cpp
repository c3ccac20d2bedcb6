// korvak-pg-host COMMAND [ARGS...]: runs COMMAND (the Windows tests under
// Wine) with PostgreSQL clusters on call. It listens on a port of
// 127.0.0.1, named to COMMAND in KORVAK_PG_HOST=127.0.0.1:PORT; each
// connection there is one cluster of its own, made when the connection
// opens and removed when it closes:
//   host -> test  "ready PORT\n" (the cluster's TCP port on 127.0.0.1) or
//                 "failed WHY\n"
//   test -> host  "stop\n" or "start\n", answered "ok\n" or "failed\n"
// Exits with COMMAND's exit status once COMMAND has ended and every
// cluster is gone.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/pg_cluster.h"

namespace {

bool sendLine(int s, const std::string& line) {
    std::string all = line + "\n";
    return send(s, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
}

// One connection, one cluster; ends when the test closes its side.
void serve(int s) {
    support::PgCluster cluster(true);
    if (!cluster.ok()) {
        sendLine(s, "failed " + cluster.why());
        close(s);
        return;
    }
    sendLine(s, "ready " + std::to_string(cluster.tcpPort()));
    std::string buffered;
    char chunk[256];
    for (;;) {
        ssize_t n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffered.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = buffered.find('\n')) != std::string::npos) {
            std::string word = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            bool done = word == "stop" ? cluster.stop() : word == "start" ? cluster.start() : false;
            sendLine(s, done ? "ok" : "failed");
        }
    }
    close(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvak-pg-host COMMAND [ARGS...]\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::fprintf(stderr, "korvak-pg-host: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    setenv("KORVAK_PG_HOST", where.c_str(), 1);

    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "korvak-pg-host: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    std::vector<std::thread> sessions;
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) break;
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) sessions.emplace_back(serve, s);
        }
    }
    close(listener);
    // Every test has closed its connections by the time the command ends.
    for (std::thread& t : sessions) t.join();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
