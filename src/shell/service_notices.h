// What the server tells a service manager that waits for it (systemd's
// Type=notify): READY=1 once it serves, a STATUS= line with its players and
// its passes every few seconds, RELOADING=1 and READY=1 around a reload,
// STOPPING=1 at a stop, and WATCHDOG=1 from the loop itself at half the
// interval asked for, so a loop that hangs is restarted while a slow disk
// thread is not mistaken for one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform { class Console; }

// Between two STATUS= lines.
constexpr std::uint64_t kStatusNoticeMs = 5000;

class ServiceNotices {
public:
    // Sends one datagram; false with the reason (platform::notifyService).
    using Send = std::function<bool(const std::string& state, std::string& error)>;
    // The players and connections part of the STATUS= line, asked for only
    // when one is due.
    using Figures = std::function<std::string()>;

    // `listening`: a service manager listens (else nothing is ever sent);
    // `watchdogUs`: 0 = no watchdog. The console gets one line when the
    // manager cannot be reached, and the server runs on.
    ServiceNotices(platform::Console& console, bool listening, Send send, std::uint64_t watchdogUs,
                   Figures figures);

    // The server serves (ms of the monotonic clock).
    void serving(std::uint64_t nowMs);
    // After every pass: its work in seconds. Feeds the watchdog and sends
    // the STATUS= line when they are due.
    void pass(std::uint64_t nowMs, double passSeconds);
    void reloading(std::uint64_t nowMs);
    void reloaded();
    void stopping();

private:
    void send(const std::string& state);
    void status();

    platform::Console& console_;
    bool listening_;
    Send send_;
    std::uint64_t watchdogMs_;  // between two WATCHDOG=1; 0: none
    Figures figures_;
    bool serving_ = false;
    bool failing_ = false;       // told the console; quiet until a send works
    std::uint64_t lastWatchdog_ = 0;
    std::uint64_t lastStatus_ = 0;
    // The passes since the last STATUS= line.
    std::uint64_t passes_ = 0;
    double passSum_ = 0;
    double passMax_ = 0;
};
