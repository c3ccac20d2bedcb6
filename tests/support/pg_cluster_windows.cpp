// Under Wine the cluster is korvak-pg-host's on the Linux side: one
// connection to it (KORVAK_PG_HOST) is one cluster, reached over TCP on
// 127.0.0.1, and stop and start are asked of it on that connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "support/pg_cluster.h"

namespace support {

struct PgCluster::Server {
    SOCKET control = INVALID_SOCKET;
    int port = 0;
    std::string buffered;

    // One reply line; empty when the host went away or took too long (a
    // new cluster is an initdb, a few seconds on a busy machine).
    std::string readLine() {
        for (;;) {
            std::size_t end = buffered.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(control, &readable);
            timeval limit{120, 0};
            if (select(0, &readable, nullptr, nullptr, &limit) <= 0) return "";
            char chunk[256];
            int n = recv(control, chunk, sizeof chunk, 0);
            if (n <= 0) return "";
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool ask(const char* word) {
        std::string line = std::string(word) + "\n";
        if (send(control, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size()))
            return false;
        return readLine() == "ok";
    }
};

PgCluster::PgCluster(bool) : server_(std::make_unique<Server>()) {
    const char* host = std::getenv("KORVAK_PG_HOST");
    if (!host || !*host) {
        why_ = "no cluster host: make test-windows runs these tests under korvak-pg-host";
        return;
    }
    std::string where = host;
    std::size_t colon = where.rfind(':');
    WSADATA data;
    if (colon == std::string::npos || WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        why_ = "KORVAK_PG_HOST is not ADDRESS:PORT";
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(std::atoi(where.c_str() + colon + 1)));
    inet_pton(AF_INET, where.substr(0, colon).c_str(), &a.sin_addr);
    Server& sv = *server_;
    sv.control = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sv.control == INVALID_SOCKET ||
        connect(sv.control, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        why_ = "cannot reach the cluster host at " + where;
        return;
    }
    std::string reply = sv.readLine();
    if (reply.rfind("ready ", 0) != 0) {
        why_ = reply.empty() ? "the cluster host did not answer" : reply;
        return;
    }
    sv.port = std::atoi(reply.c_str() + 6);
    ok_ = sv.port > 0;
}

PgCluster::~PgCluster() {
    if (server_->control != INVALID_SOCKET) closesocket(server_->control);
}

std::string PgCluster::conninfo(const std::string& user) const {
    return "host=127.0.0.1 port=" + std::to_string(server_->port) + " dbname=korvak user=" + user;
}

int PgCluster::tcpPort() const { return server_->port; }

bool PgCluster::stop() { return server_->ask("stop"); }

bool PgCluster::start() { return server_->ask("start"); }

}  // namespace support
