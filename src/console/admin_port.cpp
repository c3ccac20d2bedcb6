#include "console/admin_port.h"

#include <algorithm>

#include "accounts/constant_time.h"
#include "console/operator_commands.h"
#include "core/ipv4_text.h"
#include "core/korvak_server.h"

namespace {

constexpr int kAdminBacklog = 8;
// Connections taken from the listener in one pass.
constexpr int kMaxAcceptsPerPass = 16;
// One recv takes at most this much, and one pass at most kMaxReceivePerPass.
constexpr std::size_t kReceiveChunk = 4096;
constexpr std::size_t kMaxAdminReceivePerPass = 16384;

void sendOnce(platform::SocketHandle s, const std::string& text) {
    platform::sendBytes(s, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

bool passwordMatches(const std::string& given, const std::string& stored) {
    return secretMatches(given, stored);
}

AdminPort::AdminPort(KorvakServer& server, OperatorCommands& commands)
    : server_(server),
      commands_(commands),
      throttle_(ThrottleRules{kAdminFailuresAllowed, kAdminFailureWindow, kAdminRefusalTime,
                              kMaxAdminThrottled}) {}

AdminPort::~AdminPort() { close(); }

void AdminPort::adopt(platform::SocketHandle listener, std::uint32_t address,
                      std::vector<Session> sessions) {
    listener_ = listener;
    port_ = listener == platform::kInvalidSocket ? 0 : platform::boundPort(listener);
    settings_.address = address;
    sessions_ = std::move(sessions);
}

bool AdminPort::open(const AdminPortSettings& settings, bool anyPort) {
    if (isOpen()) {
        // Taken over from the process this one replaced: kept when it is
        // still the port asked for.
        if (settings.port == port_ && settings_.address == settings.address &&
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
    const std::string where =
        dottedQuad(settings_.address) + ":" + std::to_string(settings_.port);
    platform::SocketHandle s = platform::openTcpSocket();
    if (s == platform::kInvalidSocket || !platform::setAddressReuse(s) ||
        !platform::bindToAddress(s, settings_.address, settings_.port) ||
        !platform::listenOn(s, kAdminBacklog)) {
        const int error = platform::lastSocketError();
        if (s != platform::kInvalidSocket) platform::closeSocket(s);
        if (loud)
            note("Cannot open the admin port " + where + ": " + platform::socketErrorText(error) +
                 "; trying again every " + std::to_string(kAdminReopenPeriod / 1000) + " s");
        return false;
    }
    listener_ = s;
    port_ = platform::boundPort(s);
    note("Admin port listening on " + dottedQuad(settings_.address) + ":" + std::to_string(port_));
    return true;
}

void AdminPort::close() {
    for (Session& s : sessions_) {
        if (!s.output.empty()) sendOnce(s.socket, s.output);
        platform::closeSocket(s.socket);
    }
    sessions_.clear();
    if (listener_ != platform::kInvalidSocket) platform::closeSocket(listener_);
    listener_ = platform::kInvalidSocket;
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
    acceptPending(now);
    for (Session& s : sessions_) {
        receive(s);
        runLines(s, now);
        send(s);
        checkTimers(s, now);
    }
    auto gone = std::remove_if(sessions_.begin(), sessions_.end(), [this](const Session& s) {
        if (!s.ended) return false;
        platform::closeSocket(s.socket);
        if (s.signedIn) note("Admin session " + s.source + " closed");
        return true;
    });
    sessions_.erase(gone, sessions_.end());
}

void AdminPort::acceptPending(std::uint64_t now) {
    for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
        if (platform::testReadiness(listener_, platform::Readiness::Readable) <= 0) return;
        std::uint32_t address = 0;
        platform::SocketHandle s = platform::acceptConnection(listener_, address);
        if (s == platform::kInvalidSocket) return;
        if (throttle_.locked(address, now)) {
            platform::closeSocket(s);  // closed at once, without a word
            continue;
        }
        if (sessions_.size() >= kMaxAdminSessions) {
            sendOnce(s, "too many admin sessions\n");
            platform::closeSocket(s);
            continue;
        }
        Session session;
        session.socket = s;
        session.address = address;
        session.source = dottedQuad(address) + ":" + std::to_string(platform::peerPort(s));
        session.openedAt = now;
        session.lastLineAt = now;
        sessions_.push_back(std::move(session));
    }
}

void AdminPort::receive(Session& s) {
    // A session that does not read its replies is not read either, and
    // input beyond one whole line waits in the socket.
    std::size_t taken = 0;
    while (!s.peerDone && !s.ended && !s.closeWhenSent && s.output.size() < kAdminOutputPause &&
           s.input.size() <= kMaxAdminLine + 1 && taken < kMaxAdminReceivePerPass) {
        std::uint8_t buf[kReceiveChunk];
        platform::IoResult r = platform::receiveBytes(s.socket, buf, sizeof buf);
        if (r.wouldBlock) return;
        if (!r.ok) {
            s.ended = true;
            return;
        }
        if (r.bytes == 0) {
            s.peerDone = true;  // what it sent before still gets its replies
            return;
        }
        s.input.append(reinterpret_cast<const char*>(buf), r.bytes);
        taken += r.bytes;
    }
}

void AdminPort::runLines(Session& s, std::uint64_t now) {
    std::size_t start = 0;
    bool tooLong = false;
    while (!s.ended && !s.closeWhenSent && s.output.size() < kAdminOutputPause &&
           !commands_.stopRequested()) {
        const std::size_t end = s.input.find('\n', start);
        if (end == std::string::npos) break;
        std::size_t length = end - start;
        if (length > 0 && s.input[end - 1] == '\r') --length;  // CR LF
        if (length > kMaxAdminLine) {
            tooLong = true;
            break;
        }
        const std::string line = s.input.substr(start, length);
        start = end + 1;
        s.lastLineAt = now;
        if (!s.signedIn) {
            takePassword(s, line, now);
            continue;
        }
        std::vector<std::string> reply;
        commands_.run(line, s.source, reply);
        queueReply(s, reply);
    }
    s.input.erase(0, start);
    // The rest has no line end yet; past the bound (a CR may still follow
    // the last byte allowed) it can never become a line.
    const std::size_t n = s.input.size();
    if (!tooLong && s.input.find('\n') == std::string::npos)
        tooLong = n > kMaxAdminLine + 1 || (n == kMaxAdminLine + 1 && s.input.back() != '\r');
    if (tooLong && !s.closeWhenSent && !s.ended) {
        s.output += "line too long\n";
        s.input.clear();
        s.closeWhenSent = true;
        note("Admin session " + s.source + " ended: a line over " + std::to_string(kMaxAdminLine) +
             " bytes");
    } else if (s.peerDone && s.input.find('\n') == std::string::npos) {
        s.closeWhenSent = true;  // nothing more will come: done once the replies are out
    }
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

void AdminPort::send(Session& s) {
    std::size_t sent = 0;
    while (sent < s.output.size() && !s.ended) {
        platform::IoResult r = platform::sendBytes(
            s.socket, reinterpret_cast<const std::uint8_t*>(s.output.data()) + sent,
            s.output.size() - sent);
        if (r.wouldBlock) break;
        if (!r.ok) {
            s.ended = true;
            break;
        }
        sent += r.bytes;
    }
    s.output.erase(0, sent);
    if (s.output.empty() && s.closeWhenSent) s.ended = true;
}

void AdminPort::checkTimers(Session& s, std::uint64_t now) {
    if (s.ended) return;
    if (s.output.size() > kMaxAdminOutput) {
        s.ended = true;
        note("Admin session " + s.source + " ended: its replies are not being read");
    } else if (!s.signedIn && now - s.openedAt > kAdminPasswordTimeout) {
        s.ended = true;
    } else if (s.signedIn && now - s.lastLineAt > kAdminIdleTimeout) {
        // Also a session that was to close once its replies were out but
        // never took them: it may not hold a place for ever.
        if (!s.closeWhenSent) {
            s.output += "idle for 10 minutes: closing\n";
            send(s);
        }
        s.ended = true;
    }
}

void AdminPort::recordFailure(std::uint32_t address, std::uint64_t now) {
    if (throttle_.fail(address, now))
        note("Admin logins from " + dottedQuad(address) + " refused for " +
             std::to_string(kAdminRefusalTime / 1000) + " s after " +
             std::to_string(kAdminFailuresAllowed) + " wrong passwords");
}
