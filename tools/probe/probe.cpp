#include "probe/probe.h"

#include <array>
#include <cstdio>

#include "settings/auth_settings.h"
#include "accounts/sha1.h"
#include "net/buffered_socket.h"
#include "net/frame.h"
#include "net/ipv4_text.h"
#include "protocol/message_types.h"
#include "net/packet_reader.h"
#include "net/packet_writer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "text/decimal.h"
#include "text/hex.h"

namespace probe {
namespace {

// Pause between two looks at a socket that had nothing for us.
constexpr unsigned kIdleSleepMs = 5;
// Received bytes that do not make a frame; a frame is at most 64 KiB, so
// more means the peer is no Korvakserver.
constexpr std::size_t kMaxPendingInput = 1u << 20;

// An optional sign, then digits only, from min to max.
bool parseBounded(const std::string& text, long long min, long long max, long long& value) {
    std::string_view number = text;
    if (number.starts_with('+')) {
        number.remove_prefix(1);
        if (number.starts_with('-')) return false;
    }
    long long v = 0;
    if (!parseDecimal(number, v) || v < min || v > max) return false;
    value = v;
    return true;
}

// Hexadecimal with or without "0x", as config.cfg writes mainVariant.
bool parseHex32(const std::string& text, std::uint32_t& value) {
    std::size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    if (i == text.size() || text.size() - i > 8) return false;
    std::uint32_t v = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

std::string endpoint(const Options& o) { return o.host + ":" + std::to_string(o.port); }

// "8 s", or "0.3 s" for the short time-outs of tests.
std::string seconds(unsigned ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
    return buf;
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Closes the probe's socket on every way out of run().
struct SocketGuard {
    // Starts invalid and is filled by connectWithin as soon as a socket is opened, so a connect
    // that fails later still gets its socket closed.
    platform::SocketHandle s = platform::kInvalidSocket;
    ~SocketGuard() { platform::closeSocket(s); }
};

// Set once in run and passed to every step that waits. With --auth, the second list has to arrive
// within the same time-out as the connect, the login and the first list.
struct Deadline {
    std::uint64_t at;
    explicit Deadline(unsigned ms) : at(platform::monotonicMs() + ms) {}
    bool passed() const { return platform::monotonicMs() > at; }
};

PacketWriter loginMessage(const Options& o) {
    PacketWriter w;
    w.writeByte(kClientLogin);
    w.writeInt(o.version);
    w.writeInt(0);  // language: English
    w.writeString(o.name);
    w.writeString("");  // no password hash: a guest
    w.writeInt(kProbeSide);
    w.writeInt(0);  // login info
    w.writeByte(0);  // UDP port, low byte: the probe takes no UDP traffic
    w.writeByte(0);
    w.writeInt(static_cast<std::int32_t>(o.variant));
    return w;
}

// A state update carrying the next link of the token chain: the link is
// SHA-1 of the current one XOR the key.
PacketWriter stateUpdate(std::array<std::uint8_t, 20>& chain, const std::array<std::uint8_t, 20>& key) {
    std::uint8_t mixed[20];
    for (std::size_t i = 0; i < 20; ++i) mixed[i] = chain[i] ^ key[i];
    chain = sha1(mixed, sizeof mixed);
    PacketWriter w;
    w.writeByte(kClientState);
    w.writeBytes(chain.data(), chain.size());
    w.writeInt(0);
    w.writeInt(0);
    return w;
}

// Sends all of outBuffer. False with `err` filled on failure or time-out.
bool sendAll(BufferedSocket& conn, const Deadline& deadline, const Options& o, std::string& err) {
    while (!conn.outBuffer.empty()) {
        platform::IoResult r = platform::sendBytes(conn.socket, conn.outBuffer.data(), conn.outBuffer.size());
        if (r.ok) {
            conn.outBuffer.erase(conn.outBuffer.begin(),
                                 conn.outBuffer.begin() + static_cast<std::ptrdiff_t>(r.bytes));
        } else if (!r.wouldBlock) {
            err += "korvak-probe: sending to " + endpoint(o) + " failed: " +
                   platform::socketErrorText(r.error) + "\n";
            return false;
        } else if (deadline.passed()) {
            err += "korvak-probe: " + endpoint(o) + " does not take the login message\n";
            return false;
        } else {
            platform::sleepMs(kIdleSleepMs);
        }
    }
    return true;
}

// Connects within the deadline. False with `err` filled.
bool connectWithin(SocketGuard& sock, const Options& o, const Deadline& deadline, std::string& err) {
    platform::startNetworking();
    sock.s = platform::openTcpSocket();
    if (sock.s == platform::kInvalidSocket) {
        err += "korvak-probe: cannot open a socket: " +
               platform::socketErrorText(platform::lastSocketError()) + "\n";
        return false;
    }
    if (!platform::connectTo(sock.s, o.address, o.port)) {
        err += "korvak-probe: cannot connect to " + endpoint(o) + ": " +
               platform::socketErrorText(platform::lastSocketError()) + "\n";
        return false;
    }
    // Readiness is tested before the deadline, so a connection that completes at the last moment
    // is still accepted.
    for (;;) {
        // A failed attempt may show up as exceptional instead of writable, so both end the wait,
        // and the pending error tells success (0) from failure.
        if (platform::testReadiness(sock.s, platform::Readiness::Writable) > 0 ||
            platform::testReadiness(sock.s, platform::Readiness::Exceptional) > 0) {
            int e = platform::pendingError(sock.s);
            if (e == 0) return true;
            err += "korvak-probe: cannot connect to " + endpoint(o) + ": " +
                   platform::socketErrorText(e) + "\n";
            return false;
        }
        if (deadline.passed()) {
            err += "korvak-probe: no connection to " + endpoint(o) + " within " +
                   seconds(o.timeoutMs) + "\n";
            return false;
        }
        platform::sleepMs(kIdleSleepMs);
    }
}

// What the probe has learnt so far.
struct Session {
    // Set when the acceptance has been read in full; id and chain are to be used from then on.
    bool accepted = false;
    std::int32_t id = 0;
    // The current link of the token chain: seeded by the login acceptance and moved on by
    // stateUpdate.
    std::array<std::uint8_t, 20> chain{};
    bool haveWelcome = false;
    std::string welcome;
    bool haveWeather = false;
    int weather = 0;
    bool stateSent = false;  // with --auth: the one state update is out
    // Unlike haveWelcome and haveWeather, this is cleared again: run resets it after the state
    // update to wait for a newer list.
    bool haveList = false;
    PlayerList list;
    bool kicked = false;
    // Raw bytes from the server, as is welcome; they pass through readableText before they are
    // printed.
    std::string kickReason;
    bool malformed = false;
    std::string problem;
};

// Handles one frame from the server.
void handleFrame(Session& s, PacketReader& r) {
    std::uint8_t type = r.readByte();
    if (type == kServerKick) {
        r.readByte();  // flag
        s.kicked = true;
        s.kickReason = r.readString();
        return;
    }
    if (!s.accepted) {
        // Before the acceptance only the periodic announcement line may come.
        if (type != kServerLoginAccepted) return;
        s.id = r.readInt();
        for (auto& b : s.chain) b = r.readByte();
        r.readInt();  // kill total, 0 for a guest
        if (!r.atEnd()) {
            s.malformed = true;
            s.problem = "the login acceptance has an unexpected length";
            return;
        }
        s.accepted = true;
        return;
    }
    switch (type) {
        case kServerText:
            // Login queues the welcome line right after the acceptance.
            if (!s.haveWelcome) {
                r.readByte();  // kind
                s.welcome = r.readString();
                s.haveWelcome = true;
            }
            break;
        case kServerWeather:
            if (!s.haveWeather) {
                s.weather = r.readByte();
                s.haveWeather = true;
            }
            break;
        case kServerPlayerList: {
            PlayerList list;
            if (!decodePlayerList(r, list)) {
                s.malformed = true;
                s.problem = "a player list does not decode";
                return;
            }
            s.list = list;
            s.haveList = true;
            break;
        }
        default: break;
    }
}

// left puts the text at the left and the spaces after it: width 6 without it turns "42" into four
// spaces and "42". Text that is too long is returned whole, so a long name pushes its row to the
// right and is not cut. Width is counted in bytes.
std::string pad(const std::string& s, std::size_t width, bool left) {
    if (s.size() >= width) return s;
    std::string fill(width - s.size(), ' ');
    return left ? s + fill : fill + s;
}

std::string report(const Options& o, const Session& s) {
    std::string out = "Connected to " + endpoint(o) + ", logged in as " + readableText(o.name) +
                      " (guest, id " + std::to_string(s.id) + ")\n";
    out += "Welcome: " + readableText(s.welcome) + "\n";
    out += "Weather: " + std::to_string(s.weather) + "\n";
    const auto& players = s.list.players;
    out += "Common room (variant " + hex32(o.variant) + "): " + std::to_string(s.list.count) +
           (s.list.count == 1 ? " player, " : " players, ") + std::to_string(players.size()) +
           " listed\n";
    // These widths must match those of the rows below, or the columns no longer line up.
    out += "  " + pad("ID", 6, false) + "  " + pad("NAME", 15, true) + "  " + pad("SIDE", 6, false) +
           "  " + pad("KILLS", 6, false) + "\n";
    for (const auto& p : players) {
        out += "  " + pad(std::to_string(p.id), 6, false) + "  " + pad(readableText(p.name), 15, true) +
               "  " + pad(std::to_string(p.side), 6, false) + "  " +
               pad(std::to_string(p.kills), 6, false) + "\n";
    }
    // The count is the server's own figure and may exceed the entries it sends: a count of 5 with
    // 3 entries prints "5 players, 3 listed" and this explanation. The hint about --auth is left
    // out when it was already given.
    if (s.list.count > static_cast<std::int32_t>(players.size())) {
        out += "Players are listed only to clients whose messages authenticate as theirs do";
        out += o.authFile.empty() ? "; run with --auth PATH/auth.cfg to see the authenticated ones.\n"
                                  : ".\n";
    }
    return out;
}

}  // namespace

bool parseIpv4(const std::string& text, std::uint32_t& networkOrder) {
    if (text == "localhost") {
        networkOrder = 0x0100007F;  // 127.0.0.1, first octet in the lowest byte
        return true;
    }
    return parseDottedQuad(text, networkOrder);
}

std::string usageText() {
    return "usage: korvak-probe [HOST] [--port N] [--name NAME] [--version V] [--variant HEX]\n"
           "                    [--auth FILE] [--timeout SECONDS]\n"
           "Logs in to a Korvakserver as a guest, prints the welcome line, the weather and\n"
           "the players of the common room, then disconnects.\n"
           "  HOST         IPv4 address of the server (default 127.0.0.1)\n"
           "  --port N     TCP port (default 25252)\n"
           "  --name NAME  guest name (default probe); a registered name is refused\n"
           "  --version V  client version sent (default 100)\n"
           "  --variant H  client variant in hexadecimal (default 0x1); players are\n"
           "               listed only to clients of the same variant\n"
           "  --auth FILE  the server's auth.cfg: authenticate once, so that the players\n"
           "               whose messages authenticate are listed too\n"
           "  --timeout S  give up after S seconds (default 8)\n"
           "Exit status: 0 done, 2 usage, 3 unreachable or no answer, 4 refused by the\n"
           "server (reason printed), 5 unexpected answer.\n";
}

Parsed parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool haveHost = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return Parsed::Help;
        if (a.size() > 1 && a[0] == '-') {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return Parsed::Error;
            }
            const std::string& v = args[++i];
            long long n = 0;
            if (a == "--port") {
                if (!parseBounded(v, 1, 65535, n)) {
                    error = "--port wants a number from 1 to 65535, not " + v;
                    return Parsed::Error;
                }
                o.port = static_cast<std::uint16_t>(n);
            } else if (a == "--name") {
                if (v.empty() || v.size() > 255) {
                    error = "--name wants a name of 1 to 255 bytes";
                    return Parsed::Error;
                }
                o.name = v;
            } else if (a == "--version") {
                if (!parseBounded(v, INT32_MIN, INT32_MAX, n)) {
                    error = "--version wants a whole number, not " + v;
                    return Parsed::Error;
                }
                o.version = static_cast<std::int32_t>(n);
            } else if (a == "--variant") {
                if (!parseHex32(v, o.variant)) {
                    error = "--variant wants up to 8 hexadecimal digits, not " + v;
                    return Parsed::Error;
                }
            } else if (a == "--auth") {
                o.authFile = v;
            } else if (a == "--timeout") {
                if (!parseBounded(v, 1, 3600, n)) {
                    error = "--timeout wants seconds from 1 to 3600, not " + v;
                    return Parsed::Error;
                }
                o.timeoutMs = static_cast<unsigned>(n) * 1000;
            } else {
                error = "unknown option " + a;
                return Parsed::Error;
            }
            continue;
        }
        if (haveHost) {
            error = "only one HOST may be given";
            return Parsed::Error;
        }
        if (!parseIpv4(a, o.address)) {
            error = "HOST must be an IPv4 address such as 127.0.0.1, not " + a;
            return Parsed::Error;
        }
        o.host = a;
        haveHost = true;
    }
    return Parsed::Run;
}

std::string readableText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x11) {
            ++i;  // the colour byte goes with it
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHexByte(out, c, HexCase::upper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The number of entries follows from the length of the frame, not from count, which is stored as
// sent. On false, list may hold the entries decoded before the bad one, so callers should drop it.
bool decodePlayerList(PacketReader& r, PlayerList& list) {
    list.count = r.readInt();
    list.players.clear();
    while (r.pos < r.size) {
        ListedPlayer p;
        for (auto& b : p.address) b = r.readByte();
        p.udpPort = static_cast<std::uint16_t>(r.readByte() | r.readByte() << 8);
        p.id = r.readInt();
        p.name = r.readString();
        p.clanTag = r.readString();
        p.side = r.readInt();
        p.loginInfo = r.readInt();
        p.kills = r.readInt();
        // Reads can carry pos beyond the end, so a cut-off entry is noticed here, after its fields
        // were read and before it is added.
        if (r.pos > r.size) return false;
        list.players.push_back(std::move(p));
    }
    return r.atEnd();
}

int run(const Options& o, std::string& out, std::string& err) {
    AuthSettings auth;
    if (!o.authFile.empty()) {
        // The loader says what is wrong without showing any value.
        platform::CapturingConsole console;
        loadAuthSettings(o.authFile, auth, console);
        if (!auth.valid) {
            err += console.text;
            err += "korvak-probe: no usable authKey in " + o.authFile + "\n";
            return kExitUsage;
        }
    }

    const Deadline deadline(o.timeoutMs);
    SocketGuard sock;
    if (!connectWithin(sock, o, deadline, err)) return kExitUnreachable;

    BufferedSocket conn;
    conn.socket = sock.s;
    queueFrame(conn, loginMessage(o));
    if (!sendAll(conn, deadline, o, err)) return kExitUnreachable;

    Session s;
    PacketReader reader;
    std::uint8_t buf[16384];
    for (;;) {
        while (nextFrame(conn, reader)) {
            handleFrame(s, reader);
            if (s.kicked) {
                err += "korvak-probe: the server refused the login: " + readableText(s.kickReason) + "\n";
                return kExitRefused;
            }
            if (s.malformed) {
                err += "korvak-probe: " + endpoint(o) + " does not answer like a Korvakserver: " +
                       s.problem + "\n";
                return kExitProtocol;
            }
        }
        compactInput(conn);
        if (s.haveWelcome && s.haveWeather && s.haveList) {
            if (o.authFile.empty() || s.stateSent) break;
            // The first list came while the probe was not yet authenticated;
            // one good token puts it among the authenticated players, and
            // the next list shows them.
            queueFrame(conn, stateUpdate(s.chain, auth.authKey));
            if (!sendAll(conn, deadline, o, err)) return kExitUnreachable;
            s.stateSent = true;
            s.haveList = false;
        }
        if (deadline.passed()) {
            err += "korvak-probe: no complete answer from " + endpoint(o) + " within " +
                   seconds(o.timeoutMs) + " (";
            err += !s.accepted ? "no login acceptance" : !s.haveWelcome ? "no welcome line"
                   : !s.haveWeather ? "no weather" : "no player list";
            err += ")\n";
            return kExitUnreachable;
        }
        if (conn.inBuffer.size() > kMaxPendingInput) {
            err += "korvak-probe: " + endpoint(o) + " does not answer like a Korvakserver: "
                   "more than 1 MiB that is no frame\n";
            return kExitProtocol;
        }
        platform::IoResult r = platform::receiveBytes(conn.socket, buf, sizeof buf);
        if (r.ok && r.bytes > 0) {
            conn.inBuffer.insert(conn.inBuffer.end(), buf, buf + r.bytes);
        } else if (r.ok) {
            err += "korvak-probe: " + endpoint(o) + " closed the connection without an answer\n";
            return kExitUnreachable;
        } else if (!r.wouldBlock) {
            err += "korvak-probe: receiving from " + endpoint(o) + " failed: " +
                   platform::socketErrorText(r.error) + "\n";
            return kExitUnreachable;
        } else {
            platform::sleepMs(kIdleSleepMs);
        }
    }
    out += report(o, s);
    return kExitOk;
}

// Appends to out and err and leaves printing to the caller. Help goes to out with status 0; a bad
// argument gives a one-line message that points to --help, not the full usage.
int probeMain(const std::vector<std::string>& args, std::string& out, std::string& err) {
    Options o;
    std::string error;
    switch (parseArguments(args, o, error)) {
        case Parsed::Help: out += usageText(); return kExitOk;
        case Parsed::Error:
            err += "korvak-probe: " + error + " (korvak-probe --help shows the usage)\n";
            return kExitUsage;
        case Parsed::Run: break;
    }
    return run(o, out, err);
}

}  // namespace probe
