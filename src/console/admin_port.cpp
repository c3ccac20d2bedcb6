/*
 * Runs admin sessions on top of a line listener that calls back into this class. poll() drives it:
 * it retries a listener that failed to open, applies password answers and staff changes, then lets
 * lines_ do its pass, which comes back through admit, line, timers and closing. A session's first
 * line goes to sign-in, later ones to watch or runLine, and replies collect in the session's
 * output. One event subscription serves the watching sessions, and followWatchers ties it to their
 * number. In a takeover adopt() comes before open().
 */
#include "console/admin_port.h"

#include <algorithm>

#include "accounts/constant_time.h"
#include "console/operator_commands.h"
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "events/event_json.h"
#include "events/watch_kinds.h"

namespace {

LineBounds adminBounds(const ServerSettings& settings) {
    LineBounds b;
    // A setting of 0 means the built-in limit, so adminSessions = 0 gives 8 places and 20 gives
    // 20.
    b.maxSessions = settings.adminSessions == 0 ? kMaxAdminSessions
                                                : static_cast<std::size_t>(settings.adminSessions);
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
      nameThrottle_(ThrottleRules{kStaffNameFailuresAllowed, kAdminFailureWindow, kAdminRefusalTime,
                                  kMaxAdminThrottled}),
      addressThrottle_(ThrottleRules{kStaffAddressFailuresAllowed, kAdminFailureWindow,
                                     kAdminRefusalTime, kMaxAdminThrottled}),
      lines_(adminBounds(server.settings), *this) {
    // Read once here; event lines and JSON replies both use encoding_.
    parseTextEncoding(server.settings.textEncoding, encoding_);
}

AdminPort::~AdminPort() {
    close();
    // The event sink captures this, so a subscription must not outlive the object.
    if (subscription_ != 0) server_.events.unsubscribe(subscription_);
}

void AdminPort::adopt(platform::SocketHandle listener, std::uint32_t address,
                      std::vector<Session> sessions) {
    lines_.adopt(listener, std::move(sessions));
    // Only the address is filled in; port and password arrive with open(), which compares this
    // address to decide whether the adopted listener stays.
    settings_.address = address;
    // A person's or a token's session from a process with a staff has no
    // rights here without one: it must not become the shared password's.
    if (!server_.staff.on)
        for (Session& s : lines_.sessions())
            if (!s.who.empty() && s.who != "server") s.ended = true;
    followWatchers();  // watchers carried over go on watching
}

std::size_t AdminPort::watcherCount() const {
    const auto& sessions = lines_.sessions();
    return static_cast<std::size_t>(
        std::count_if(sessions.begin(), sessions.end(), [](const Session& s) { return s.mode != 0; }));
}

void AdminPort::followWatchers() {
    const bool wanted = watcherCount() != 0;
    // A subscription_ of 0 stands for none, so repeated calls neither subscribe twice nor
    // unsubscribe twice.
    if (wanted && subscription_ == 0) {
        subscription_ = server_.events.subscribe([this](const events::Event& e) { event(e); });
    } else if (!wanted && subscription_ != 0) {
        server_.events.unsubscribe(subscription_);
        subscription_ = 0;
    }
}

void AdminPort::event(const events::Event& e) {
    const WatchKinds kind = bit(watchKindOf(e));
    // Written once, however many watch it; not at all when none wants it.
    std::string line;
    bool written = false;
    for (Session& s : lines_.sessions()) {
        if ((s.mode & kind) == 0 || s.ended) continue;
        if (!written) {
            line = eventJsonLine(e, server_.clock.unixMs(), encoding_);
            written = true;
        }
        // The text depends on the event and not on the session, so an empty one means there is
        // nothing for the remaining watchers either.
        if (line.empty()) return;  // a kind of event a watcher is not shown
        // Bounded like any reply: past kMaxAdminOutput the session is ended.
        s.output += line;
    }
}

bool AdminPort::open(const AdminPortSettings& settings, bool anyPort) {
    if (isOpen()) {
        // Taken over from the process this one replaced: kept when it is
        // still the port asked for.
        if (settings.port == port() && settings_.address == settings.address &&
            !settings.password.empty()) {
            // Sessions stay signed in; the new password counts for the sign-ins that follow.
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
        // Leaves before wanted_ is set, so this call starts no retries in poll().
        return false;
    }
    settings_ = settings;
    password_ = settings.password;
    wanted_ = true;
    return listen(Attempt::first);
}

bool AdminPort::listen(Attempt attempt) {
    // Taken before the attempt and whatever its result, so the next retry is a full
    // kAdminReopenPeriod after this one began.
    lastAttempt_ = server_.clock.nowMs();
    int error = 0;
    if (!lines_.listen(settings_.address, settings_.port, error)) {
        if (attempt == Attempt::first)
            note("Cannot open the admin port " + dottedQuad(settings_.address) + ":" +
                 std::to_string(settings_.port) + ": " + platform::socketErrorText(error) +
                 "; trying again every " + std::to_string(kAdminReopenPeriod / 1000) + " s");
        return false;
    }
    // port() is the port really bound, which differs from settings_.port when that is 0 and a free
    // one was picked.
    note("Admin port listening on " + dottedQuad(settings_.address) + ":" + std::to_string(port()));
    return true;
}

void AdminPort::close() {
    lines_.close();
    // Keeps poll() from opening the port again after a deliberate close.
    wanted_ = false;
    followWatchers();
}

void AdminPort::note(const std::string& line) { server_.events.emit(events::AdminNote{line}); }

void AdminPort::poll() {
    const std::uint64_t now = server_.clock.nowMs();
    if (!isOpen()) {
        // The order of the tests matters: listen() runs only when a port is wanted and the period
        // has passed. If it succeeds, the same pass goes on to serve the port.
        if (!wanted_ || now - lastAttempt_ < kAdminReopenPeriod || !listen(Attempt::retry)) return;
    }
    if (server_.staff.on) {
        // Answers and revocations come before lines_.poll, so a session that lost its place is
        // marked ended before this pass takes lines from it.
        takeCheckAnswers(now);
        if (server_.staff.book.generation() != staffSeen_) revoke();
    }
    lines_.poll(now);
    // The last watcher may have gone in this pass.
    if (subscription_ != 0) followWatchers();
}

bool AdminPort::admit(std::uint32_t address, std::uint64_t now) {
    // With a staff only the address can be judged here, because the name is not known until the
    // first line; signIn checks the lock on the name.
    if (server_.staff.on) return !addressThrottle_.locked(address, now);
    return !throttle_.locked(address, now);
}

bool AdminPort::takingLines() { return !commands_.stopRequested(); }

void AdminPort::line(Session& s, const std::string& line, std::uint64_t now) {
    if (!s.signedIn) {
        if (server_.staff.on) signIn(s, line, now);
        else takePassword(s, line, now);
        return;
    }
    // The space in the prefix matters: "watch" and "watch chat" come here, while "watcher" goes on
    // to runLine as an ordinary command.
    if (line == "watch" || line.rfind("watch ", 0) == 0) {
        watch(s, line);
        return;
    }
    runLine(s, line);
}

void AdminPort::watch(Session& s, const std::string& line) {
    std::vector<std::string> reply;
    // The audit line, and with a staff the right to watch; the reply is ours.
    staff::Actor actor;
    // Without a staff the comma expression drops the result of run() and allows the watch. With
    // one, the session must still belong to someone and run() must return true.
    const bool allowed = !server_.staff.on ? (commands_.run(line, s.source, reply), true)
                         : actorOf(s, actor) && commands_.run(line, actor, reply);
    if (!allowed) {
        queueReply(s, line, reply);
        return;
    }
    // Once allowed, whatever run() replied is dropped, and the text built below takes its place.
    reply.clear();
    WatchKinds kinds = 0;
    std::string problem;
    // "watch " is six characters, so the kinds start at index 6. A line of six characters or
    // fewer, such as a bare "watch", passes an empty list.
    if (!parseWatchKinds(line.size() > 6 ? std::string_view(line).substr(6) : std::string_view(),
                         kinds, problem)) {
        reply.push_back(problem);
    } else {
        // Set before queueReply, which looks at the mode, so this reply already goes out as JSON.
        // When parsing fails the mode stays as it was.
        s.mode = kinds;
        followWatchers();
        std::string names;
        for (std::size_t k = 0; k < kWatchKinds; ++k) {
            if ((kinds & bit(static_cast<WatchKind>(k))) == 0) continue;
            if (!names.empty()) names += ',';
            names += watchKindName(static_cast<WatchKind>(k));
        }
        reply.push_back("watching " + names);
        queueReply(s, line, reply);
        // After the reply, so the stream opens with it.
        note("Admin session " + s.source + " watching " + names);
        return;
    }
    queueReply(s, line, reply);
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
    // The comparison is strict: a session that is exactly 10000 ms old still has its chance. The
    // age counts from openedAt, so sending part of a line does not extend it.
    if (!s.signedIn && now - s.openedAt > kAdminPasswordTimeout) {
        s.ended = true;
    } else if (s.signedIn && s.mode == 0 && now - s.lastLineAt > kAdminIdleTimeout) {
        // Also a session that was to close once its replies were out but
        // never took them: it may not hold a place for ever.
        if (!s.closeWhenSent) {
            s.output += "idle for 10 minutes: closing\n";
            // Sent at once because the session is marked ended right after.
            lines_.send(s);
        }
        s.ended = true;
    }
}

void AdminPort::closing(const Session& s) {
    // Sessions that never signed in close without a note here.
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
    // Closing waits until the reply is out, so the client gets to read why it was turned away.
    s.closeWhenSent = true;
    note("Admin login from " + s.source + " refused: wrong password");
    recordFailure(s.address, now);
}

void AdminPort::queueReply(Session& s, const std::string& command, const std::vector<std::string>& lines) {
    // Watchers read a stream of JSON lines, so their replies need neither the dot escaping nor the
    // closing ".".
    if (s.mode != 0) {
        s.output += replyJsonLine(command, lines, encoding_);
        return;
    }
    for (const std::string& line : lines) {
        // A reply line is one line: line ends inside it become spaces.
        if (!line.empty() && line[0] == '.') s.output += '.';
        // The doubled dot and the replaced line ends keep the framing intact: a reply line ".x" is
        // sent as "..x", and "a\nb" as "a b". An empty reply is just the closing ".".
        for (char c : line) s.output += (c == '\n' || c == '\r') ? ' ' : c;
        s.output += '\n';
    }
    s.output += ".\n";
}

void AdminPort::recordFailure(std::uint32_t address, std::uint64_t now) {
    // The note is written only when fail() returns true, not for each wrong password.
    if (throttle_.fail(address, now))
        note("Admin logins from " + dottedQuad(address) + " refused for " +
             std::to_string(kAdminRefusalTime / 1000) + " s after " +
             std::to_string(kAdminFailuresAllowed) + " wrong passwords");
}
