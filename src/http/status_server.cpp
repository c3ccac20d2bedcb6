#include "http/status_server.h"

#include <algorithm>

#include "http/http_response.h"
#include "http/status_page.h"

namespace {

constexpr int kHttpBacklog = 64;
// Connections taken from the listener in one pass.
constexpr int kMaxAcceptsPerPass = 16;
// One recv takes at most this much; a pass reads at most one head's bound
// from a connection.
constexpr std::size_t kReceiveChunk = 4096;

const std::shared_ptr<const std::string>& pageBody() {
    static const auto page = std::make_shared<const std::string>(statusPage());
    return page;
}

std::shared_ptr<const std::string> textBody(int status) {
    return std::make_shared<const std::string>(std::to_string(status) + " " +
                                               std::string(reasonPhrase(status)) + "\n");
}

}  // namespace

bool needsSnapshot(const std::string& path) { return path == "/status.json" || path == "/metrics"; }

HttpAnswer answerRequest(const HttpRequest& request, const StatusBodies& bodies) {
    if (request.path == "/") return {200, "text/html; charset=utf-8", pageBody(), statusPagePolicy()};
    if (request.path == "/status.json" && bodies.json)
        return {200, "application/json; charset=utf-8", bodies.json, {}};
    if (request.path == "/metrics" && bodies.metrics)
        return {200, "text/plain; version=0.0.4; charset=utf-8", bodies.metrics, {}};
    return errorAnswer(404);
}

HttpAnswer errorAnswer(int status) { return {status, "text/plain; charset=utf-8", textBody(status), {}}; }

StatusServer::StatusServer(Publish publish) : publish_(std::move(publish)) {}

StatusServer::~StatusServer() { close(); }

bool StatusServer::listen(std::uint32_t address, std::uint16_t port, std::string& error) {
    platform::SocketHandle s = platform::openTcpSocket();
    if (s == platform::kInvalidSocket || !platform::setAddressReuse(s) ||
        !platform::bindToAddress(s, address, port) || !platform::listenOn(s, kHttpBacklog)) {
        error = platform::socketErrorText(platform::lastSocketError());
        if (s != platform::kInvalidSocket) platform::closeSocket(s);
        return false;
    }
    close();
    listener_ = s;
    return true;
}

void StatusServer::adopt(platform::SocketHandle listener) {
    close();
    listener_ = listener;
}

platform::SocketHandle StatusServer::release() {
    const platform::SocketHandle listener = listener_;
    listener_ = platform::kInvalidSocket;
    close();
    return listener;
}

std::uint16_t StatusServer::port() const { return isOpen() ? platform::boundPort(listener_) : 0; }

void StatusServer::close() {
    for (Connection& c : connections_) platform::closeSocket(c.socket);
    connections_.clear();
    if (listener_ != platform::kInvalidSocket) platform::closeSocket(listener_);
    listener_ = platform::kInvalidSocket;
}

void StatusServer::poll(std::uint64_t nowMs, std::int64_t unixMs) {
    if (!isOpen()) return;
    acceptPending(nowMs);
    for (Connection& c : connections_) {
        if (c.answeredAt == 0) receive(c, nowMs, unixMs);
        if (c.answeredAt != 0 && !c.ended) send(c);
        if (c.ended) continue;
        if (c.answeredAt == 0 ? nowMs - c.openedAt > kHttpRequestTimeout
                              : nowMs - c.answeredAt > kHttpAnswerTimeout)
            c.ended = true;
    }
    std::erase_if(connections_, [](const Connection& c) {
        if (c.ended) platform::closeSocket(c.socket);
        return c.ended;
    });
}

void StatusServer::acceptPending(std::uint64_t nowMs) {
    for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
        if (platform::testReadiness(listener_, platform::Readiness::Readable) <= 0) return;
        std::uint32_t address = 0;
        platform::SocketHandle s = platform::acceptConnection(listener_, address);
        if (s == platform::kInvalidSocket) return;
        if (connections_.size() >= kMaxHttpConnections) {
            // Told at once rather than left waiting in the backlog; one try,
            // whatever the socket takes.
            static const std::string kBusy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            platform::sendBytes(s, reinterpret_cast<const std::uint8_t*>(kBusy.data()), kBusy.size());
            platform::closeSocket(s);
            continue;
        }
        Connection c;
        c.socket = s;
        c.openedAt = nowMs;
        connections_.push_back(std::move(c));
    }
}

void StatusServer::receive(Connection& c, std::uint64_t nowMs, std::int64_t unixMs) {
    std::size_t taken = 0;
    while (c.reader.state() == HttpRequestReader::State::reading && taken <= kMaxHttpHead) {
        std::uint8_t buf[kReceiveChunk];
        const platform::IoResult r = platform::receiveBytes(c.socket, buf, sizeof buf);
        if (r.wouldBlock) return;
        if (!r.ok || r.bytes == 0) {
            // Gone, or done sending before its request was whole.
            c.ended = true;
            return;
        }
        taken += r.bytes;
        c.reader.add(std::string_view(reinterpret_cast<const char*>(buf), r.bytes));
    }
    if (c.reader.state() == HttpRequestReader::State::done) {
        const HttpRequest& request = c.reader.request();
        static const StatusBodies kNone;
        answer(c, answerRequest(request, needsSnapshot(request.path) ? bodies(nowMs) : kNone),
               request.method == HttpMethod::get, nowMs, unixMs);
    } else if (c.reader.state() == HttpRequestReader::State::failed) {
        answer(c, errorAnswer(c.reader.status()), true, nowMs, unixMs);
    }
}

void StatusServer::answer(Connection& c, const HttpAnswer& a, bool withBody, std::uint64_t nowMs,
                          std::int64_t unixMs) {
    c.head = responseHead(a.status, a.contentType, a.body ? a.body->size() : 0, unixMs, a.policy);
    if (withBody) c.body = a.body;
    // Never 0, which means "still reading".
    c.answeredAt = std::max<std::uint64_t>(nowMs, 1);
}

void StatusServer::send(Connection& c) {
    for (;;) {
        platform::SendPiece pieces[2];
        std::size_t count = 0;
        if (c.headSent < c.head.size())
            pieces[count++] = {reinterpret_cast<const std::uint8_t*>(c.head.data()) + c.headSent,
                               c.head.size() - c.headSent};
        if (c.body && c.bodySent < c.body->size())
            pieces[count++] = {reinterpret_cast<const std::uint8_t*>(c.body->data()) + c.bodySent,
                               c.body->size() - c.bodySent};
        if (count == 0) {
            c.ended = true;  // all sent: one answer per connection
            return;
        }
        const platform::IoResult r = platform::sendPieces(c.socket, pieces, count);
        if (r.wouldBlock) return;
        if (!r.ok) {
            c.ended = true;
            return;
        }
        const std::size_t toHead = std::min(r.bytes, c.head.size() - c.headSent);
        c.headSent += toHead;
        c.bodySent += r.bytes - toHead;
    }
}

const StatusBodies& StatusServer::bodies(std::uint64_t nowMs) {
    if (!bodies_.json || nowMs - publishedAt_ >= kStatusSnapshotPeriod) {
        bodies_ = publish_();
        publishedAt_ = nowMs;
    }
    return bodies_;
}
