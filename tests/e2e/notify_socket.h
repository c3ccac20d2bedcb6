// A stand-in for systemd's notification socket: a datagram socket that the
// server under test is told of through NOTIFY_SOCKET, and what it says.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {

class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~NotifySocket() { close(fd_); }
    // The next message, waiting up to 2 s; "" when none came.
    std::string next() {
        char buf[256];
        for (int i = 0; i < 200; ++i) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
    // Every message that comes within `window`, in order.
    std::vector<std::string> during(std::chrono::milliseconds window) {
        std::vector<std::string> out;
        const auto until = std::chrono::steady_clock::now() + window;
        char buf[256];
        while (std::chrono::steady_clock::now() < until) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0)
                out.emplace_back(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return out;
    }
    // The next message that starts with `start`, passing over the others.
    std::string nextWith(const std::string& start) {
        for (std::string m = next(); !m.empty(); m = next())
            if (m.rfind(start, 0) == 0) return m;
        return "";
    }

private:
    int fd_ = -1;
};

}  // namespace e2e
