// systemd's notification protocol: state lines ("READY=1", "WATCHDOG=1",
// ...) sent as datagrams to the Unix socket that $NOTIFY_SOCKET names, and
// the watchdog interval that $WATCHDOG_USEC asks for. No library: one
// socket and sendto. Windows services report through their supervisor
// (service.h): here nothing listens and nothing is sent.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether a service manager listens ($NOTIFY_SOCKET is set).
bool serviceManagerListens();
// Sends one datagram of state lines. True when it went, or when nothing
// listens; false with the system's words in `error`.
bool notifyService(const std::string& state, std::string& error);
// µs within which the service manager wants a "WATCHDOG=1"; 0: it wants
// none. $WATCHDOG_PID names the process meant; `takingOver`: this process
// was started by a live upgrade and takes the place of the one named.
std::uint64_t watchdogIntervalUs(bool takingOver);

}  // namespace platform
