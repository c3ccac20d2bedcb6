#include "admin/admin_tool.h"

#include "settings/auth_settings.h"
#include "net/ipv4_text.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "text/decimal.h"

namespace admintool {
namespace {

// Pause between two tries on a socket that is not ready; without it the polling loops would spin
// at full processor load.
constexpr unsigned kIdleSleepMs = 5;
// A reply larger than this is not one the tool will hold.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

std::string usageText() {
    return "usage: korvak-admin [--host H] [--port N] [--auth FILE | --user NAME | --token-file FILE]\n"
           "                    COMMAND [ARGS...] | watch KINDS\n"
           "  --host H     the server's IPv4 address (default 127.0.0.1)\n"
           "  --port N     its admin port, adminPort in server.cfg (default 25253)\n"
           "  --auth FILE  the auth.cfg holding adminPassword (default ./auth.cfg;\n"
           "               without --auth, " +
           std::string(kPasswordVariable) +
           " is used when set)\n"
           "  --user NAME  sign in as NAME of the staff; the password from " +
           std::string(kPasswordVariable) +
           "\n"
           "               or, when it is not set, asked for\n"
           "  --token-file FILE  sign in with the token FILE holds (a bot's)\n"
           "Prints the reply of COMMAND (\"help\" lists them). Exit status 0, or 2 for a bad\n"
           "command line, 3 when the server cannot be reached, 4 when it refuses the password.\n"
           "watch prints the server's events of the KINDS (chat,login,... or all) as JSON\n"
           "lines until the server ends the stream (exit status 3) or Ctrl-C (0).\n";
}

bool parsePort(const std::string& text, std::uint16_t& port) {
    std::uint16_t v = 0;
    if (text.size() > 5 || !parseDecimal(text, v) || v == 0) return false;
    port = v;
    return true;
}

enum class Parsed { Run, Help, Error };

Parsed parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return Parsed::Help;
        if (a != "--host" && a != "--port" && a != "--auth" && a != "--user" && a != "--token-file") break;
        if (i + 1 >= args.size()) {
            error = a + " wants a value";
            return Parsed::Error;
        }
        const std::string& v = args[++i];
        if (a == "--host") {
            if (v == "localhost") {
                o.address = platform::loopbackAddress();
            } else if (!parseDottedQuad(v, o.address)) {
                error = "--host wants an IPv4 address such as 127.0.0.1, not " + v;
                return Parsed::Error;
            }
            o.host = v;
        } else if (a == "--port") {
            if (!parsePort(v, o.port)) {
                error = "--port wants a number from 1 to 65535, not " + v;
                return Parsed::Error;
            }
        } else if (a == "--user") {
            o.user = v;
        } else if (a == "--token-file") {
            o.tokenFile = v;
        } else {
            o.authFile = v;
            o.authFileGiven = true;
        }
    }
    if ((!o.user.empty()) + (!o.tokenFile.empty()) + o.authFileGiven > 1) {
        error = "--auth, --user and --token-file exclude each other";
        return Parsed::Error;
    }
    if (!o.user.empty() && (o.user.size() > 15 || o.user.find_first_of(" \t\r\n") != std::string::npos)) {
        error = "--user wants a name of 1 to 15 bytes without spaces";
        return Parsed::Error;
    }
    for (; i < args.size(); ++i) o.command += (o.command.empty() ? "" : " ") + args[i];
    if (o.command.empty()) {
        error = "no command given";
        return Parsed::Error;
    }
    if (o.command.find_first_of("\r\n") != std::string::npos) {
        error = "a command is one line";
        return Parsed::Error;
    }
    return Parsed::Run;
}

// A fixed moment on the monotonic clock, so changes of the wall clock do not move it. Steps given
// the same object share one budget: of 10000 ms, a connect that takes 4000 leaves 6000 for the
// login and the reply.
struct Deadline {
    std::uint64_t at;
    explicit Deadline(unsigned ms) : at(platform::monotonicMs() + ms) {}
    bool passed() const { return platform::monotonicMs() > at; }
};

// Call open first, then sendLine and readLine. The object refers to the caller's Options and err
// string, so both must outlive it. The destructor closes the socket on every way out of run.
class Connection {
public:
    Connection(const Options& o, std::string& err) : o_(o), err_(err) {}
    ~Connection() { platform::closeSocket(s_); }

    bool open(const Deadline& deadline) {
        platform::startNetworking();
        s_ = platform::openTcpSocket();
        if (s_ == platform::kInvalidSocket || !platform::connectTo(s_, o_.address, o_.port))
            return fail("cannot connect to " + where() + ": " +
                        platform::socketErrorText(platform::lastSocketError()));
        while (!deadline.passed()) {
            // Some platforms flag a failed connect as exceptional and not as writable, so either
            // one ends the wait. Neither proves success; the pending error decides, 0 meaning
            // connected.
            if (platform::testReadiness(s_, platform::Readiness::Writable) > 0 ||
                platform::testReadiness(s_, platform::Readiness::Exceptional) > 0) {
                const int e = platform::pendingError(s_);
                if (e == 0) return true;
                return fail("cannot connect to " + where() + ": " + platform::socketErrorText(e));
            }
            platform::sleepMs(kIdleSleepMs);
        }
        return fail("no connection to " + where() + " within the time-out");
    }

    // The socket may take part of the text: if 4 of 10 bytes go out, the next try starts at byte
    // 4. The deadline is looked at when the socket would block, so a send that makes progress is
    // not cut off.
    bool sendLine(const std::string& line, const Deadline& deadline) {
        const std::string text = line + "\n";
        std::size_t off = 0;
        while (off < text.size()) {
            platform::IoResult r = platform::sendBytes(
                s_, reinterpret_cast<const std::uint8_t*>(text.data()) + off, text.size() - off);
            if (r.ok) {
                off += r.bytes;
            } else if (!r.wouldBlock) {
                return fail("sending to " + where() + " failed: " + platform::socketErrorText(r.error));
            } else if (deadline.passed()) {
                return fail(where() + " does not take what is sent");
            } else {
                platform::sleepMs(kIdleSleepMs);
            }
        }
        return true;
    }

    // The next line, without its line end. False at the end of the
    // connection (closed set), of the time (no deadline: none), or when
    // `interrupted` says so (interrupted set).
    bool readLine(std::string& line, const Deadline* deadline,
                  const std::function<bool()>& isInterrupted = {}) {
        for (;;) {
            // Lines already received are handed out before the socket is read again. From
            // "ok\nfirst\n" this call returns "ok" and leaves "first\n" for the next.
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            // Reached when the buffer holds no line feed, so the limit applies to one unfinished
            // line, not to the sum of a reply's lines.
            if (buffer_.size() > kMaxReplyBytes) return fail(where() + " sent a line without end");
            std::uint8_t buf[16384];
            platform::IoResult r = platform::receiveBytes(s_, buf, sizeof buf);
            if (r.ok && r.bytes > 0) {
                buffer_.append(reinterpret_cast<const char*>(buf), r.bytes);
            } else if (r.ok || !r.wouldBlock) {
                // Zero bytes mean the peer ended the connection, and hard receive errors are
                // treated alike. No message is written here, because what a close means depends on
                // the step the caller is at.
                closed = true;
                return false;
            } else if (deadline && deadline->passed()) {
                return fail("no complete reply from " + where() + " within the time-out");
            } else if (isInterrupted && isInterrupted()) {
                // Asked when nothing is waiting on the socket, so lines that have already arrived
                // are delivered first.
                interrupted = true;
                return false;
            } else {
                platform::sleepMs(kIdleSleepMs);
            }
        }
    }

    bool fail(const std::string& what) {
        err_ += "korvak-admin: " + what + "\n";
        return false;
    }
    std::string where() const { return o_.host + ":" + std::to_string(o_.port); }

    // With interrupted, tells why readLine returned false. If neither is set, fail has already
    // written the reason to err.
    bool closed = false;
    bool interrupted = false;

private:
    const Options& o_;
    std::string& err_;
    platform::SocketHandle s_ = platform::kInvalidSocket;
    // Bytes received but not yet returned as lines; they carry over from one readLine to the next.
    std::string buffer_;
};

// A token file's token: its first line, without the line end and spaces.
bool readTokenFile(const std::string& path, std::string& token, std::string& err) {
    std::string text;
    const platform::FileStatus s = platform::systemFiles().read(path, [&](std::string_view p) {
        text.append(p);
        return text.size() < 4096;
    });
    if (!s.ok()) {
        err += "korvak-admin: cannot read " + path + ": " + s.error + "\n";
        return false;
    }
    token = text.substr(0, text.find_first_of("\r\n"));
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.erase(0, 1);
    if (token.empty()) {
        err += "korvak-admin: " + path + " holds no token\n";
        return false;
    }
    return true;
}

// The first line: a person's, a token's, or the shared password.
bool findSignIn(const Options& o, const char* environmentPassword, const WatchHooks& hooks,
                std::string& line, std::string& err) {
    if (!o.tokenFile.empty()) {
        std::string token;
        if (!readTokenFile(o.tokenFile, token, err)) return false;
        line = "token " + token;
        return true;
    }
    if (o.user.empty()) return false;
    std::string password;
    if (environmentPassword) {
        password = environmentPassword;
    } else if (!hooks.askPassword || !hooks.askPassword("password of " + o.user + ": ", password)) {
        err += "korvak-admin: no password for " + o.user + " (set " + kPasswordVariable + ")\n";
        return false;
    }
    if (password.empty()) {
        err += "korvak-admin: an empty password\n";
        return false;
    }
    line = "user " + o.user + " " + password;
    return true;
}

// The password: the environment's unless --auth was given, else auth.cfg's.
bool findPassword(const Options& o, const char* environmentPassword, std::string& password,
                  std::string& err) {
    if (environmentPassword && !o.authFileGiven) {
        password = environmentPassword;
        return true;
    }
    // The loader's lines are about the game's settings; only the password
    // matters here, and nothing of it is ever printed.
    platform::CapturingConsole ignored;
    AuthSettings auth;
    loadAuthSettings(o.authFile, auth, ignored);
    if (auth.adminPassword.empty()) {
        err += "korvak-admin: no adminPassword in " + o.authFile + " (or set " +
               kPasswordVariable + ")\n";
        return false;
    }
    password = auth.adminPassword;
    return true;
}

// The space in the prefix keeps a command such as "watchdog" out, while a bare "watch" still takes
// this path so that its reply is read the same way.
bool isWatch(const std::string& command) { return command.rfind("watch ", 0) == 0 || command == "watch"; }

// After "watch KINDS" was sent: its reply, then the stream. A reply that is
// no JSON line is the refusal, in the text form, ending with ".".
int watch(Connection& c, const Deadline& deadline, std::string& out, const WatchHooks& hooks) {
    auto print = [&](const std::string& line) {
        if (hooks.line) hooks.line(line + "\n");
        else out += line + "\n";
    };
    std::string line;
    if (!c.readLine(line, &deadline, hooks.interrupted)) {
        if (c.interrupted) return kExitOk;
        if (c.closed) c.fail(c.where() + " closed the connection before the reply ended");
        return kExitUnreachable;
    }
    if (line.empty() || line[0] != '{') {
        std::string refusal;
        // Gathers the refusal into one message: its lines are joined by spaces, and the last space
        // is cut off below.
        while (line != ".") {
            if (!line.empty() && line[0] == '.') line.erase(0, 1);
            refusal += line + " ";
            if (!c.readLine(line, &deadline)) return kExitUnreachable;
        }
        c.fail(refusal.empty() ? "watch was refused" : refusal.substr(0, refusal.size() - 1));
        return kExitUsage;
    }
    // Runs once the server has accepted the watch. main.cpp installs its stop handler here, so
    // until then Ctrl-C keeps its default effect.
    if (hooks.starting) hooks.starting();
    print(line);
    // Events come when they come: no time-out from here on.
    while (c.readLine(line, nullptr, hooks.interrupted)) print(line);
    if (c.interrupted) return kExitOk;
    if (c.closed) c.fail(c.where() + " ended the stream");
    return kExitUnreachable;
}

int run(const Options& o, const std::string& password, std::string& out, std::string& err,
        const WatchHooks& hooks) {
    const Deadline deadline(o.timeoutMs);
    Connection c(o, err);
    if (!c.open(deadline) || !c.sendLine(password, deadline)) return kExitUnreachable;
    std::string line;
    if (!c.readLine(line, &deadline)) {
        if (c.closed)
            c.fail(c.where() + " closed the connection (too many sessions, or refused after wrong "
                              "passwords)");
        // A close in place of an answer to the password counts as a refusal (4), a time-out as
        // unreachable (3).
        return c.closed ? kExitRefused : kExitUnreachable;
    }
    if (line == "wrong password") {
        c.fail(c.where() + " refused the password");
        return kExitRefused;
    }
    if (line != "ok") {
        c.fail(c.where() + " does not answer like a Korvakserver admin port: " + line);
        return line == "too many admin sessions" ? kExitRefused : kExitUnreachable;
    }
    // Sent after "ok" has been read, so the command does not go to a peer that has not accepted
    // the password.
    if (!c.sendLine(o.command, deadline)) return kExitUnreachable;
    if (isWatch(o.command)) return watch(c, deadline, out, hooks);
    for (;;) {
        if (!c.readLine(line, &deadline)) {
            if (c.closed) c.fail(c.where() + " closed the connection before the reply ended");
            return kExitUnreachable;
        }
        // Test for the end before removing a dot: a reply line "." travels as ".." and becomes "."
        // below, which in the other order would end the reply early.
        if (line == ".") return kExitOk;
        // A reply line that begins with "." came with one more in front.
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        out += line + "\n";
    }
}

}  // namespace

std::string where(const Options& o);

int adminMain(const std::vector<std::string>& args, const char* environmentPassword,
              std::string& out, std::string& err, const WatchHooks& hooks) {
    Options o;
    std::string error;
    switch (parseArguments(args, o, error)) {
        case Parsed::Help: out += usageText(); return kExitOk;
        case Parsed::Error: err += "korvak-admin: " + error + "\n" + usageText(); return kExitUsage;
        case Parsed::Run: break;
    }
    std::string first;
    if (!o.user.empty() || !o.tokenFile.empty()) {
        if (!findSignIn(o, environmentPassword, hooks, first, err)) return kExitUsage;
    } else if (!findPassword(o, environmentPassword, first, err)) {
        return kExitUsage;
    }
    return run(o, first, out, err, hooks);
}

}  // namespace admintool
