/*
 * Feeds the lines of a connection to an HttpRequestReader kept under its socket, and turns the
 * finished or failed request into one queued answer. poll() drives this: it reopens a wanted port
 * when due, then runs the line listener, which hands its events to the protocol methods here. A
 * reader lives from the first line until an answer is queued or the connection closes. Requests
 * that need figures share bodies_, so publish_ runs only when one of them finds it missing or too
 * old.
 */
#include "http/status_server.h"

#include "net/ipv4_text.h"
#include "http/http_response.h"
#include "http/status_page.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// LineSession::mode of a connection whose answer is queued: it reads no
// more and ends once the answer has left.
constexpr std::uint32_t kAnswered = 1;

LineBounds httpBounds() {
    LineBounds b;
    b.maxSessions = kMaxHttpConnections;
    // One line may be the whole head; the reader bounds all lines together.
    b.maxLine = kMaxHttpHead;
    b.outputPause = kMaxHttpAnswer;
    b.maxOutput = kMaxHttpAnswer;
    b.backlog = 64;
    b.receivePerPass = kMaxHttpHead + 1;
    b.busyReply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return b;
}

const std::shared_ptr<const std::string>& pageBody() {
    static const auto page = std::make_shared<const std::string>(statusPage());
    return page;
}

std::shared_ptr<const std::string> textBody(int status) {
    return std::make_shared<const std::string>(std::to_string(status) + " " +
                                               std::string(reasonPhrase(status)) + "\n");
}

}  // namespace

// Must name the same paths that answerRequest() serves from `bodies`: one missing here would be
// given empty bodies and end as 404. The query is already cut off, so /metrics?x=1 arrives as
// /metrics.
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

StatusServer::StatusServer(platform::Clock& clock, platform::Console& console, Publish publish)
    : clock_(clock), console_(console), publish_(std::move(publish)), lines_(httpBounds(), *this) {}

StatusServer::~StatusServer() { close(); }

void StatusServer::adopt(platform::SocketHandle listener, std::uint32_t address) {
    lines_.adopt(listener, {});
    address_ = address;
}

bool StatusServer::open(std::uint32_t address, std::uint16_t port, bool anyPort) {
    if (isOpen()) {
        // Carried over from the process this one replaced: kept when it is
        // still the port asked for.
        if (port == lines_.port() && address == address_) {
            wanted_ = true;
            wantedPort_ = port;
            return true;
        }
        // Clears wanted_ too, so the assignments below must follow it. With port 0 and no anyPort,
        // an adopted listener is closed here and nothing is opened in its place.
        close();
    }
    if (port == 0 && !anyPort) return false;
    address_ = address;
    wantedPort_ = port;
    wanted_ = true;
    return listen(Attempt::first);
}

bool StatusServer::listen(Attempt attempt) {
    lastAttempt_ = clock_.nowMs();
    int error = 0;
    const std::string where = dottedQuad(address_) + ":" + std::to_string(wantedPort_);
    if (!lines_.listen(address_, wantedPort_, error)) {
        if (attempt == Attempt::first)
            console_.write("Cannot open the status server " + where + ": " + platform::socketErrorText(error) +
                           "; trying again every " + std::to_string(kHttpReopenPeriod / 1000) + " s\n");
        return false;
    }
    console_.write("Status server listening on http://" + dottedQuad(address_) + ":" +
                   std::to_string(lines_.port()) + "/\n");
    return true;
}

void StatusServer::close() {
    lines_.close();
    readers_.clear();
    wanted_ = false;
}

void StatusServer::poll() {
    const std::uint64_t now = clock_.nowMs();
    // listen() runs only for a wanted port whose wait is over. After a failure at 5000 ms the next
    // try comes at 15000 ms or later, and if it succeeds the same call goes on to serve.
    if (!isOpen() && (!wanted_ || now - lastAttempt_ < kHttpReopenPeriod || !listen(Attempt::retry))) return;
    lines_.poll(now);
}

const StatusBodies& StatusServer::bodies(std::uint64_t now) {
    // Without json there is nothing to reuse, so the first request publishes at once. After a
    // snapshot at 5000 ms, a request at 5999 shares it and one at 6000 replaces it.
    if (!bodies_.json || now - publishedAt_ >= kStatusSnapshotPeriod) {
        bodies_ = publish_();
        publishedAt_ = now;
    }
    return bodies_;
}

void StatusServer::answer(LineSession& s, const HttpAnswer& a, bool withBody) {
    s.output += responseHead(a.status, a.contentType, a.body ? a.body->size() : 0, clock_.unixMs(), a.policy);
    if (withBody && a.body) s.output += *a.body;
    s.mode = kAnswered;
    s.closeWhenSent = true;  // one answer per connection
    // line() still holds a reference to this reader and must not touch it once answer() returns.
    readers_.erase(s.socket);
}

bool StatusServer::admit(std::uint32_t, std::uint64_t) { return true; }

void StatusServer::line(LineSession& s, const std::string& line, std::uint64_t now) {
    // A further line would otherwise create a new reader below and could queue a second answer.
    if (s.mode == kAnswered) return;
    HttpRequestReader& reader = readers_[s.socket];
    reader.add(line);
    // The reader finds the end of a head by its LFs, so the line's own is put back: an empty line
    // after the fields then makes LF LF.
    reader.add("\n");
    switch (reader.state()) {
    case HttpRequestReader::State::reading: return;
    case HttpRequestReader::State::failed: answer(s, errorAnswer(reader.status()), true); return;
    case HttpRequestReader::State::done: {
        static const StatusBodies kNone;
        const HttpRequest request = reader.request();
        answer(s, answerRequest(request, needsSnapshot(request.path) ? bodies(now) : kNone),
               request.method == HttpMethod::get);
        return;
    }
    }
}

std::string StatusServer::lineTooLong(LineSession& s) {
    s.mode = kAnswered;
    readers_.erase(s.socket);
    const HttpAnswer a = errorAnswer(431);
    return responseHead(a.status, a.contentType, a.body->size(), clock_.unixMs()) + *a.body;
}

void StatusServer::outputNotRead(LineSession&) {}

void StatusServer::timers(LineSession& s, std::uint64_t now) {
    // Both limits count from the opening: a request answered after 9 s leaves 31 s for sending,
    // not another 40.
    if (now - s.openedAt > (s.mode == kAnswered ? kHttpConnectionLifetime : kHttpRequestTimeout))
        s.ended = true;
}

// The system may reuse a socket handle; a reader left behind would mix an old partial head into a
// new connection's request.
void StatusServer::closing(const LineSession& s) { readers_.erase(s.socket); }
