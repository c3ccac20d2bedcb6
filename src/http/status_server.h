// The status server: HTTP/1.1 GET and HEAD of the status page, status.json
// and the metrics, one answer per connection, on the line listener the
// admin port uses (a request head is lines). Like the game port it never
// waits: one non-waiting pass per tick, a bound on connections, on each
// request's size and on the time a connection may take, so nothing a
// browser, a proxy or a flood of slow connections does holds up the game.
// It answers from snapshots the loop takes at most once a second, and only
// when a request wants one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "net/line_listener.h"
#include "http/http_request.h"
#include "http/status_snapshot.h"
#include "platform/net.h"

namespace platform {
class Clock;
class Console;
}

// Connections served at once; one more is told 503 and closed.
constexpr std::size_t kMaxHttpConnections = 32;
// A connection that has not sent its whole request head after this long is
// closed, ms.
constexpr std::uint64_t kHttpRequestTimeout = 10000;
// However slowly it takes its answer, a connection is closed this long
// after it was opened, ms.
constexpr std::uint64_t kHttpConnectionLifetime = 40000;
// An answer's bound in a connection's queue: the largest status.json
// (ten thousand names) is well under it.
constexpr std::size_t kMaxHttpAnswer = 8u * 1024 * 1024;
// The snapshot answered from is at most this old, ms; a new one is taken
// no more often.
constexpr std::uint64_t kStatusSnapshotPeriod = 1000;
// A port that could not be opened is tried again this often, ms.
constexpr std::uint64_t kHttpReopenPeriod = 10000;

// What one request is answered with.
struct HttpAnswer {
    int status = 200;
    std::string_view contentType;
    std::shared_ptr<const std::string> body;
    std::string_view policy;  // Content-Security-Policy; empty = none
};

// Whether the answer to a request for `path` comes from a snapshot.
bool needsSnapshot(const std::string& path);
// The answer to a request read whole; `bodies` are the snapshot's (empty
// where needsSnapshot is false).
HttpAnswer answerRequest(const HttpRequest& request, const StatusBodies& bodies);
// The answer to a request that could not be read (400, 405, 431, 505).
HttpAnswer errorAnswer(int status);

class StatusServer : private LineListener::Protocol {
public:
    // Takes a snapshot and renders its bodies.
    using Publish = std::function<StatusBodies()>;

    StatusServer(platform::Clock& clock, platform::Console& console, Publish publish);
    ~StatusServer() override;
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens on address (network order) and port, with a console line; one
    // that cannot be opened is tried again every kHttpReopenPeriod. A
    // listener adopted before that is the same port is kept. Port 0 with
    // `anyPort` picks a free one (tests).
    bool open(std::uint32_t address, std::uint16_t port, bool anyPort = false);
    // A listener carried over from the process this one replaced, before open().
    void adopt(platform::SocketHandle listener, std::uint32_t address);
    platform::SocketHandle listener() const { return lines_.listener(); }
    std::uint32_t address() const { return address_; }
    std::uint16_t port() const { return lines_.port(); }
    bool isOpen() const { return lines_.isOpen(); }

    // One non-waiting pass: accept, read, answer, send, time out.
    void poll();
    // Closes every connection and the listener.
    void close();

    std::size_t connectionCount() const { return lines_.sessions().size(); }

private:
    // Only the first attempt tells of a failure; the retries are quiet.
    enum class Attempt : std::uint8_t { first, retry };
    bool listen(Attempt attempt);
    const StatusBodies& bodies(std::uint64_t now);
    void answer(LineSession& s, const HttpAnswer& a, bool withBody);

    bool admit(std::uint32_t address, std::uint64_t now) override;
    void line(LineSession& s, const std::string& line, std::uint64_t now) override;
    std::string lineTooLong(LineSession& s) override;
    void outputNotRead(LineSession& s) override;
    void timers(LineSession& s, std::uint64_t now) override;
    void closing(const LineSession& s) override;

    platform::Clock& clock_;
    platform::Console& console_;
    Publish publish_;
    std::uint32_t address_ = 0;       // network byte order
    std::uint16_t wantedPort_ = 0;
    bool wanted_ = false;             // open() was asked for a port
    std::uint64_t lastAttempt_ = 0;   // ms
    StatusBodies bodies_;
    std::uint64_t publishedAt_ = 0;   // ms; meaningful once bodies_ are there
    // The head read so far of each connection still sending its request.
    std::map<platform::SocketHandle, HttpRequestReader> readers_;
    LineListener lines_;
};
