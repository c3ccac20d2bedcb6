#include "platform/service_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "text/decimal.h"

namespace platform {
namespace {

// One socket for every datagram of the run, made at the first.
int g_socket = -1;

// A decimal number that is all of the text; false otherwise.
bool wholeNumber(const char* text, std::uint64_t& out) {
    return text && parseDecimal(std::string_view(text), out);
}

}  // namespace

bool serviceManagerListens() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    return path && *path;
}

bool notifyService(const std::string& state, std::string& error) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    if ((path[0] != '/' && path[0] != '@') || len >= sizeof addr.sun_path) {
        error = "NOTIFY_SOCKET is not a socket's path";
        return false;
    }
    std::memcpy(addr.sun_path, path, len);
    // A leading '@' names an abstract socket.
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
    if (g_socket < 0) g_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_socket < 0) {
        error = std::strerror(errno);
        return false;
    }
    for (;;) {
        ssize_t n = sendto(g_socket, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&addr),
                           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
        if (n == static_cast<ssize_t>(state.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        error = n < 0 ? std::strerror(errno) : "the datagram was cut short";
        return false;
    }
}

std::uint64_t watchdogIntervalUs(bool takingOver) {
    std::uint64_t us = 0, pid = 0;
    if (!wholeNumber(std::getenv("WATCHDOG_USEC"), us)) return 0;
    // Meant for another process, unless this one took that one's place.
    if (wholeNumber(std::getenv("WATCHDOG_PID"), pid) && pid != static_cast<std::uint64_t>(getpid()) &&
        !takingOver)
        return 0;
    return us;
}

}  // namespace platform
