// The admin port: a password-protected line protocol on TCP for scripts,
// nc and telnet. The first line a client sends is the password ("ok" or
// "wrong password" and the end); after that every line is an operator
// command, and its reply lines are followed by a line holding only ".".
// A reply line that begins with "." gets one more in front, so no reply
// line is ever taken for the end. "watch KINDS" turns a session into a
// stream of JSON lines: the server's events of those kinds as they happen,
// and its replies as {"type":"reply",...} lines.
//
// Like the game port it never waits: one non-waiting pass per tick, and
// every buffer is bounded (core/line_listener.h), so nothing a session
// sends or fails to read can hold up the game loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/line_listener.h"
#include "events/events.h"
#include "events/text_encoding.h"
#include "moderation/failure_throttle.h"
#include "platform/net.h"
#include "staff/staff.h"

class KorvakServer;
class OperatorCommands;

// At most this many connections at once, signed in or not, unless
// server.cfg's adminSessions says otherwise.
constexpr std::size_t kMaxAdminSessions = 8;
// A longer line (without its line end) ends the session.
constexpr std::size_t kMaxAdminLine = 4096;
// A signed-in session that sends no line for this long is closed, ms; one
// that watches events is not (it has nothing to say).
constexpr std::uint64_t kAdminIdleTimeout = 600000;
// A connection that has not sent its password after this long is closed,
// so unsigned connections cannot hold the sessions away from the operator.
constexpr std::uint64_t kAdminPasswordTimeout = 10000;
// This many wrong passwords from one address within the window refuse
// that address for kAdminRefusalTime, ms.
constexpr int kAdminFailuresAllowed = 3;
constexpr std::uint64_t kAdminFailureWindow = 60000;
constexpr std::uint64_t kAdminRefusalTime = 60000;
// While a session holds this much unsent reply, its further lines wait.
constexpr std::size_t kAdminOutputPause = 256u * 1024;
// A session holding more than this (one huge reply it does not read) is closed.
constexpr std::size_t kMaxAdminOutput = 4u * 1024 * 1024;
// A port that could not be opened (still held by the process this one took
// over from, say) is tried again this often, ms.
constexpr std::uint64_t kAdminReopenPeriod = 10000;
// Addresses whose failures are remembered; older ones are forgotten first.
constexpr std::size_t kMaxAdminThrottled = 4096;
// With a staff, wrong passwords are counted per name and address: this many
// lock the name from that address (a person's typos never shut out
// another); this many from one address lock the address. Both within
// kAdminFailureWindow, for kAdminRefusalTime.
constexpr int kStaffNameFailuresAllowed = 3;
constexpr int kStaffAddressFailuresAllowed = 10;

struct AdminPortSettings {
    std::uint32_t address = 0;  // network byte order
    std::uint16_t port = 0;     // 0 = off
    std::string password;       // empty: the port stays closed
};

class AdminPort : private LineListener::Protocol {
public:
    using Session = LineSession;

    AdminPort(KorvakServer& server, OperatorCommands& commands);
    ~AdminPort() override;
    AdminPort(const AdminPort&) = delete;
    AdminPort& operator=(const AdminPort&) = delete;

    // Opens the listener. Off (port 0) is no line; a port without a
    // password, or one that cannot be opened, is one console line; the
    // latter is tried again every kAdminReopenPeriod, quietly.
    // A port of 0 with `anyPort` set picks a free one (tests).
    bool open(const AdminPortSettings& settings, bool anyPort = false);
    // One non-waiting pass: accept, receive, run complete lines, send,
    // and close what has ended or timed out.
    void poll();
    // At a stop: one last non-waiting try to send what is queued (the
    // reply to "stop"), then every session and the listener are closed.
    void close();

    bool isOpen() const { return lines_.isOpen(); }
    std::uint16_t port() const { return lines_.port(); }
    std::size_t sessionCount() const { return lines_.sessions().size(); }

    // A live upgrade: the listener and the sessions as they stand, for the
    // handover; and in the new process, before open(), taking them over.
    // open() then keeps the listener if it is the one server.cfg names.
    platform::SocketHandle listener() const { return lines_.listener(); }
    std::uint32_t address() const { return settings_.address; }
    const std::vector<Session>& sessions() const { return lines_.sessions(); }
    void adopt(platform::SocketHandle listener, std::uint32_t address, std::vector<Session> sessions);

    // Sessions watching events now.
    std::size_t watcherCount() const;

private:
    // Only the first attempt tells of a failure; the retries are quiet.
    enum class Attempt : std::uint8_t { first, retry };
    bool listen(Attempt attempt);
    void takePassword(Session& s, const std::string& line, std::uint64_t now);
    // With a staff (admin_sign_in.cpp): the first line names a person, a
    // token or the shared password; a person's password is checked off the
    // loop while the session waits.
    void signIn(Session& s, const std::string& line, std::uint64_t now);
    void takeCheckAnswers(std::uint64_t now);
    void signedInAs(Session& s, const std::string& who, const staff::Actor& actor);
    void refuseSignIn(Session& s, const std::string& name, const std::string& shown,
                      const std::string& why, std::uint64_t now);
    // Who a signed-in session acts as; false when that is no one any more.
    bool actorOf(const Session& s, staff::Actor& actor) const;
    // Ends the sessions of people and tokens gone from the staff, and the
    // watchers whose role lost the word.
    void revoke();
    void runLine(Session& s, const std::string& line);
    void watch(Session& s, const std::string& line);
    void queueReply(Session& s, const std::string& line, const std::vector<std::string>& reply);
    void event(const events::Event& e);
    // Subscribed to the server's events while a session watches, and only then.
    void followWatchers();
    void recordFailure(std::uint32_t address, std::uint64_t now);
    void note(const std::string& line);

    // The password protocol on the line sessions.
    bool admit(std::uint32_t address, std::uint64_t now) override;
    bool takingLines() override;
    void line(Session& s, const std::string& line, std::uint64_t now) override;
    std::string lineTooLong(Session& s) override;
    void outputNotRead(Session& s) override;
    void timers(Session& s, std::uint64_t now) override;
    void closing(const Session& s) override;

    KorvakServer& server_;
    OperatorCommands& commands_;
    std::string password_;
    AdminPortSettings settings_;
    bool wanted_ = false;           // open() was asked for a usable port
    std::uint64_t lastAttempt_ = 0; // ms
    FailureThrottle throttle_;
    // With a staff: by name and address, and by address.
    KeyedThrottle<std::pair<std::string, std::uint32_t>> nameThrottle_;
    FailureThrottle addressThrottle_;
    // Password checks under way: their number -> the waiting session's
    // socket and the name signing in.
    std::map<std::uint64_t, std::pair<platform::SocketHandle, std::string>> checks_;
    std::uint64_t nextCheck_ = 1;
    std::uint64_t staffSeen_ = 0;  // the book's generation at the last look
    TextEncoding encoding_ = TextEncoding::latin1;  // server.cfg's textEncoding
    std::size_t subscription_ = 0;  // the event sink's number; 0 = not subscribed
    LineListener lines_;
};

// Equal texts, compared in a time that depends only on the stored
// password's length, never on where a guess goes wrong.
bool passwordMatches(const std::string& given, const std::string& stored);
