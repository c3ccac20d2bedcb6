#include "console/admin_port.h"

#include "accounts/constant_time.h"
#include "console/operator_commands.h"
#include "core/ipv4_text.h"
#include "core/korvak_server.h"

namespace {

LineBounds adminBounds() {
    LineBounds b;
    b.maxSessions = kMaxAdminSessions;
    b.maxLine = kMaxAdminLine;
    b.outputPause = kAdminOutputPause;
    b.maxOutput = kMaxAdminOutput;
    b.busyReply = "too many admin sessions\n";
    return b;
}

}  // namespace

bool passwordMatches(const std::string& given, const std::string& stored) {
    return secretMatches(given, stored);
}

AdminPort::AdminPort(KorvakServer& server, OperatorCommands& commands)
    : server_(server),
      commands_(commands),
      throttle_(ThrottleRules{kAdminFailuresAllowed, kAdminFailureWindow, kAdminRefusalTime,
                              kMaxAdminThrottled}),
      lines_(adminBounds(), *this) {}

AdminPort::~AdminPort() { close(); }

void AdminPort::adopt(platform::SocketHandle listener, std::uint32_t address,
                      std::vector<Session> sessions) {
    lines_.adopt(listener, std::move(sessions));
    settings_.address = address;
}

bool AdminPort::open(const AdminPortSettings& settings, bool anyPort) {
    if (isOpen()) {
        // Taken over from the process this one replaced: kept when it is
        // still the port asked for.
        if (settings.port == port() && settings_.address == settings.address &&
            !settings.password.empty()) {
            settings_ = settings;
            password_ = settings.password;
            wanted_ = true;
            return true;
        }
        close();
    }
    if (settings.port == 0 && !anyPort) return false;
    if (settings.password.empty()) {
        note("Admin port " + dottedQuad(settings.address) + ":" + std::to_string(settings.port) +
             " not opened: auth.cfg has no adminPassword");
        return false;
    }
    settings_ = settings;
    password_ = settings.password;
    wanted_ = true;
    return listen(true);
}

bool AdminPort::listen(bool loud) {
    lastAttempt_ = server_.clock.nowMs();
    int error = 0;
    if (!lines_.listen(settings_.address, settings_.port, error)) {
        if (loud)
            note("Cannot open the admin port " + dottedQuad(settings_.address) + ":" +
                 std::to_string(settings_.port) + ": " + platform::socketErrorText(error) +
                 "; trying again every " + std::to_string(kAdminReopenPeriod / 1000) + " s");
        return false;
    }
    note("Admin port listening on " + dottedQuad(settings_.address) + ":" + std::to_string(port()));
    return true;
}

void AdminPort::close() {
    lines_.close();
    wanted_ = false;
}

void AdminPort::note(const std::string& line) {
    server_.console.write(line + "\n");
    server_.logLine(line);
}

void AdminPort::poll() {
    const std::uint64_t now = server_.clock.nowMs();
    if (!isOpen()) {
        if (!wanted_ || now - lastAttempt_ < kAdminReopenPeriod || !listen(false)) return;
    }
    lines_.poll(now);
}

bool AdminPort::admit(std::uint32_t address, std::uint64_t now) {
    return !throttle_.locked(address, now);
}

bool AdminPort::takingLines() { return !commands_.stopRequested(); }

void AdminPort::line(Session& s, const std::string& line, std::uint64_t now) {
    if (!s.signedIn) {
        takePassword(s, line, now);
        return;
    }
    std::vector<std::string> reply;
    commands_.run(line, s.source, reply);
    queueReply(s, reply);
}

std::string AdminPort::lineTooLong(Session& s) {
    note("Admin session " + s.source + " ended: a line over " + std::to_string(kMaxAdminLine) +
         " bytes");
    return "line too long\n";
}

void AdminPort::outputNotRead(Session& s) {
    note("Admin session " + s.source + " ended: its replies are not being read");
}

void AdminPort::timers(Session& s, std::uint64_t now) {
    if (!s.signedIn && now - s.openedAt > kAdminPasswordTimeout) {
        s.ended = true;
    } else if (s.signedIn && now - s.lastLineAt > kAdminIdleTimeout) {
        // Also a session that was to close once its replies were out but
        // never took them: it may not hold a place for ever.
        if (!s.closeWhenSent) {
            s.output += "idle for 10 minutes: closing\n";
            lines_.send(s);
        }
        s.ended = true;
    }
}

void AdminPort::closing(const Session& s) {
    if (s.signedIn) note("Admin session " + s.source + " closed");
}

void AdminPort::takePassword(Session& s, const std::string& line, std::uint64_t now) {
    if (passwordMatches(line, password_)) {
        s.signedIn = true;
        s.output += "ok\n";
        note("Admin session " + s.source + " opened");
        return;
    }
    s.output += "wrong password\n";
    s.closeWhenSent = true;
    note("Admin login from " + s.source + " refused: wrong password");
    recordFailure(s.address, now);
}

void AdminPort::queueReply(Session& s, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // A reply line is one line: line ends inside it become spaces.
        if (!line.empty() && line[0] == '.') s.output += '.';
        for (char c : line) s.output += (c == '\n' || c == '\r') ? ' ' : c;
        s.output += '\n';
    }
    s.output += ".\n";
}

void AdminPort::recordFailure(std::uint32_t address, std::uint64_t now) {
    if (throttle_.fail(address, now))
        note("Admin logins from " + dottedQuad(address) + " refused for " +
             std::to_string(kAdminRefusalTime / 1000) + " s after " +
             std::to_string(kAdminFailuresAllowed) + " wrong passwords");
}
