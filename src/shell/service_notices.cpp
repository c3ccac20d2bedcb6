#include "shell/service_notices.h"

#include <cstdio>

#include "platform/console.h"

ServiceNotices::ServiceNotices(platform::Console& console, bool listening, Send send,
                               std::uint64_t watchdogUs, Figures figures)
    : console_(console),
      listening_(listening),
      send_(std::move(send)),
      // Half the interval, and never so short that it is every pass.
      watchdogMs_(watchdogUs == 0 ? 0 : watchdogUs / 2000 < 10 ? 10 : watchdogUs / 2000),
      figures_(std::move(figures)) {}

void ServiceNotices::send(const std::string& state) {
    if (!listening_) return;
    std::string error;
    if (send_(state, error)) {
        if (failing_) console_.write("systemd's notification socket reached again\n");
        failing_ = false;
        return;
    }
    if (!failing_)
        console_.write("Cannot reach systemd's notification socket (" + error +
                       "); the server runs on without telling it\n");
    failing_ = true;
}

void ServiceNotices::serving(std::uint64_t nowMs) {
    serving_ = true;
    lastWatchdog_ = lastStatus_ = nowMs;
    std::string state = "READY=1\n";
    if (listening_) state += "STATUS=" + figures_() + "\n";
    if (watchdogMs_ != 0) state += "WATCHDOG=1\n";
    send(state);
}

void ServiceNotices::pass(std::uint64_t nowMs, double passSeconds) {
    if (!listening_ || !serving_) return;
    ++passes_;
    passSum_ += passSeconds;
    if (passSeconds > passMax_) passMax_ = passSeconds;
    if (watchdogMs_ != 0 && nowMs - lastWatchdog_ >= watchdogMs_) {
        lastWatchdog_ = nowMs;
        send("WATCHDOG=1");
    }
    if (nowMs - lastStatus_ >= kStatusNoticeMs) {
        lastStatus_ = nowMs;
        status();
    }
}

void ServiceNotices::status() {
    char passes[96];
    std::snprintf(passes, sizeof passes, "; passes %.2f ms on average, %.1f ms at most",
                  passes_ == 0 ? 0.0 : passSum_ * 1000 / static_cast<double>(passes_), passMax_ * 1000);
    send("STATUS=" + figures_() + passes);
    passes_ = 0;
    passSum_ = passMax_ = 0;
}

void ServiceNotices::reloading(std::uint64_t nowMs) {
    // The time lets a newer systemd tell this reload from an earlier one.
    send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(nowMs * 1000));
}

void ServiceNotices::reloaded() { send("READY=1"); }

void ServiceNotices::stopping() { send("STOPPING=1"); }
