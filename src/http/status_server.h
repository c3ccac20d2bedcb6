// The status server: HTTP/1.1 GET and HEAD of the status page, status.json
// and the metrics, one answer per connection. Like the game port it never
// waits: one non-waiting pass per tick, a bound on connections, on each
// request's size and on the time a connection may take, so nothing a
// browser, a proxy or a flood of slow connections does holds up the game.
// It answers from snapshots the loop takes at most once a second, and only
// when a request wants one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "http/status_snapshot.h"
#include "platform/net.h"

// Connections served at once; one more is told 503 and closed.
constexpr std::size_t kMaxHttpConnections = 32;
// A connection that has not sent its whole request head after this long is
// closed, ms.
constexpr std::uint64_t kHttpRequestTimeout = 10000;
// One that has not taken its answer this long after it was ready is
// closed, ms.
constexpr std::uint64_t kHttpAnswerTimeout = 30000;
// The snapshot answered from is at most this old, ms; a new one is taken
// no more often.
constexpr std::uint64_t kStatusSnapshotPeriod = 1000;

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

class StatusServer {
public:
    // Takes a snapshot and renders its bodies.
    using Publish = std::function<StatusBodies()>;

    explicit StatusServer(Publish publish);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Opens a listener on address (network order) and port; port 0 picks a
    // free one. False with the system's reason.
    bool listen(std::uint32_t address, std::uint16_t port, std::string& error);
    // Serves on a listener already open (carried across an upgrade).
    void adopt(platform::SocketHandle listener);
    // Lets go of the listener without closing it (it was handed over);
    // the connections are closed.
    platform::SocketHandle release();
    platform::SocketHandle listener() const { return listener_; }
    std::uint16_t port() const;
    bool isOpen() const { return listener_ != platform::kInvalidSocket; }

    // One non-waiting pass: accept, read, answer, send, time out. `nowMs`
    // is the monotonic clock, `unixMs` the wall clock for the Date field.
    void poll(std::uint64_t nowMs, std::int64_t unixMs);
    // Closes every connection and the listener.
    void close();

    std::size_t connectionCount() const { return connections_.size(); }

private:
    struct Connection {
        platform::SocketHandle socket = platform::kInvalidSocket;
        std::uint64_t openedAt = 0;    // ms
        std::uint64_t answeredAt = 0;  // ms; 0 = still reading
        HttpRequestReader reader;
        std::string head;              // the answer's head, unsent part from headSent
        std::size_t headSent = 0;
        std::shared_ptr<const std::string> body;  // null for HEAD
        std::size_t bodySent = 0;
        bool ended = false;
    };

    void acceptPending(std::uint64_t nowMs);
    void receive(Connection& c, std::uint64_t nowMs, std::int64_t unixMs);
    void answer(Connection& c, const HttpAnswer& a, bool withBody, std::uint64_t nowMs,
                std::int64_t unixMs);
    void send(Connection& c);
    const StatusBodies& bodies(std::uint64_t nowMs);

    Publish publish_;
    platform::SocketHandle listener_ = platform::kInvalidSocket;
    std::vector<Connection> connections_;
    StatusBodies bodies_;
    std::uint64_t publishedAt_ = 0;  // ms; meaningful once bodies_ are there
};
