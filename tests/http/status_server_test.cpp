// The status server over loopback: its paths and refusals, the bounds on
// connections, request size and time, a reader that never reads, and how
// often it asks for a snapshot.
#include "http/status_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/net.h"
#include "support/loopback_client.h"
#include "support/test_server.h"

namespace {

// The extra 7 ms must not show in the Date header, which is checked against the whole second
// 23:59:58.
constexpr std::int64_t kUnixMs = 1709251198007;  // Thu, 29 Feb 2024 23:59:58 GMT

using HttpClient = support::LoopbackClient;  // an HTTP client

// The server is declared last, so it is built after the clock, console and bodies its callback
// uses, and destroyed before them.
struct Fixture : ::testing::Test {
    Fixture() {
        clock.setWallTime(kUnixMs);
        // Port 0 lets the system pick a free one, which the clients then take from server.port().
        EXPECT_TRUE(server.open(platform::loopbackAddress(), 0, true)) << console.text;
    }
    // The running count goes into the JSON body, so a test can tell from an answer which snapshot
    // it was served from. With a one-digit count the body {"n":1} and its line feed are 8 bytes,
    // the Content-Length checked below.
    StatusBodies publish() {
        ++published;
        return {std::make_shared<const std::string>("{\"n\":" + std::to_string(published) + "}\n"),
                std::make_shared<const std::string>(metricsBody)};
    }
    void poll() { server.poll(); }
    // Polls (real time passing, the server's clock still) until the client
    // has been closed, for at most 2 s.
    bool untilClosed(HttpClient& c) {
        // Server and client share this one thread, so each round has to give both a turn: the
        // server moves only in poll() and the client reads only in drain().
        for (int i = 0; i < 2000 && !c.closed; ++i) {
            poll();
            c.drain();
            if (!c.closed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return c.closed;
    }
    // One request on a connection of its own. It returns the raw answer, head and body, once the
    // server has closed, so an answer that left the connection open would fail here.
    std::string get(const std::string& request) {
        HttpClient c(server.port());
        c.send(request);
        EXPECT_TRUE(untilClosed(c)) << request;
        return c.received;
    }
    // A connection the server has accepted.
    std::unique_ptr<HttpClient> connectIdle() {
        auto c = std::make_unique<HttpClient>(server.port());
        // Counted before the first poll, since accepting happens in there. The wait assumes that
        // no other connection ends meanwhile, as that would hide the new one.
        const std::size_t before = server.connectionCount();
        for (int i = 0; i < 2000 && server.connectionCount() == before; ++i) {
            poll();
            if (server.connectionCount() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(server.connectionCount(), before + 1);
        return c;
    }

    support::ManualClock clock;
    platform::CapturingConsole console;
    int published = 0;
    std::string metricsBody = "# TYPE korvak_rooms gauge\nkorvak_rooms 1\n";
    StatusServer server{clock, console, [this] { return publish(); }};
};

// An answer without a blank line also gives "", so a test that expects an empty body should check
// something in the head as well.
std::string bodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

using StatusServerTest = Fixture;

TEST_F(StatusServerTest, AnswersEachPathAndRefusesTheRest) {
    const std::string json = get("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n");
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(json.rfind("HTTP/1.1 200 OK\r\nDate: Thu, 29 Feb 2024 23:59:58 GMT\r\n"
                         "Content-Type: application/json; charset=utf-8\r\nContent-Length: 8\r\n",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(json), "{\"n\":1}\n");

    // An HTTP/1.0 request may leave out Host; the same omission in HTTP/1.1 is among the refusals
    // below.
    const std::string metrics = get("GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    EXPECT_EQ(bodyOf(metrics), metricsBody);

    // The query takes no part in choosing the path: this is still the page at "/".
    const std::string page = get("GET /?refresh HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'sha256-"), std::string::npos);
    EXPECT_EQ(bodyOf(page).rfind("<!DOCTYPE html>", 0), 0u);

    // HEAD: the same head, no body.
    const std::string head = get("HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // HEAD gives the length that GET would send, although nothing follows the blank line.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(metricsBody.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(bodyOf(head), "");

    // Paths match exactly, so a trailing slash is a 404, while a known path with another method is
    // a 405.
    struct Refusal {
        const char* request;
        const char* statusLine;
    } refusals[] = {
        {"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET /status.json/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"POST /status.json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/3.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
    };
    for (const Refusal& r : refusals) {
        const std::string answer = get(r.request);
        EXPECT_EQ(answer.rfind(r.statusLine, 0), 0u) << r.request << answer;
    }
    EXPECT_NE(get("PUT / HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\nAllow: GET, HEAD\r\n"),
              std::string::npos);
}

TEST_F(StatusServerTest, ALongHeadIs431AndTheEnd) {
    HttpClient c(server.port());
    // The Cookie value alone is kMaxHttpHead bytes and no blank line follows, so the server has to
    // refuse on size and not wait for the head to end.
    c.send("GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(kMaxHttpHead, 'c'));
    ASSERT_TRUE(untilClosed(c));
    EXPECT_EQ(c.received.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << c.received;
}

TEST_F(StatusServerTest, SnapshotsAtMostOncePerSecond) {
    // The clock stands still here, so all five answers come from the first snapshot.
    for (int i = 0; i < 5; ++i) get("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n");
    clock.advance(kStatusSnapshotPeriod - 1);
    // Both paths share one snapshot: at one millisecond short of the period, /metrics is still
    // served from the one taken for /status.json.
    EXPECT_EQ(bodyOf(get("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")), metricsBody);
    EXPECT_EQ(published, 1);
    // Now the snapshot is exactly one period old, which is enough for a new one.
    clock.advance(1);
    EXPECT_EQ(bodyOf(get("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n")), "{\"n\":2}\n");
    // A page asks for no snapshot: it is static.
    clock.advance(kStatusSnapshotPeriod);
    get("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(published, 2);
}

TEST_F(StatusServerTest, SlowClientsAreBoundedInNumberAndTime) {
    std::vector<std::unique_ptr<HttpClient>> idle;
    // Connections open 100 ms apart, so that each reaches its time limit at a different moment.
    for (std::size_t i = 0; i < kMaxHttpConnections; ++i) {
        idle.push_back(connectIdle());
        idle.back()->send("GET / HT");  // never finished
        clock.advance(100);
    }
    // One more is told at once that the server is busy.
    HttpClient extra(server.port());
    // This client has sent nothing: the 503 does not wait for a request, and the refused
    // connection takes no place in the count.
    ASSERT_TRUE(untilClosed(extra));
    EXPECT_EQ(extra.received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << extra.received;
    EXPECT_EQ(server.connectionCount(), kMaxHttpConnections);

    // The first has had its 10 s; the others have not.
    clock.advance(kHttpRequestTimeout + 1 - kMaxHttpConnections * 100);
    // With the 10 s limit the first connection is now 10001 ms old and the second 9901 ms, so this
    // one poll may close just the first.
    poll();
    EXPECT_EQ(server.connectionCount(), kMaxHttpConnections - 1);
    EXPECT_TRUE(untilClosed(*idle.front()));
    EXPECT_EQ(idle.front()->received, "") << "closed without an answer";
    // Draining first lets the client notice a close, without which the check below would prove
    // nothing.
    idle[1]->drain();
    EXPECT_FALSE(idle[1]->closed);
    // Its place is free again.
    EXPECT_EQ(bodyOf(get("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")), metricsBody);
}

TEST_F(StatusServerTest, AReaderThatNeverReadsIsClosedWithoutHoldingThePass) {
    // Set before the first request, because publish() copies it into the snapshot.
    metricsBody = std::string(kMaxHttpAnswer - 4096, 'm');  // more than the socket buffers hold
    HttpClient c(server.port());
    c.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // The client never drains, so the answer gets stuck part way; each poll has to return all the
    // same and not wait for the socket. Real time is measured, as the server's clock stands still.
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        poll();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server.connectionCount(), 1u) << "answered but not taken: still open";
    // The request was complete, so it is the lifetime of the whole connection that ends this one.
    clock.advance(kHttpConnectionLifetime + 1);
    poll();
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(StatusServerAdopt, KeepsACarriedListenerForTheSamePort) {
    // As a live upgrade hands it over: a listener open already.
    platform::SocketHandle carried = platform::openTcpSocket();
    ASSERT_TRUE(platform::bindToAddress(carried, platform::loopbackAddress(), 0));
    ASSERT_TRUE(platform::listenOn(carried, 8));
    const std::uint16_t port = platform::boundPort(carried);
    support::ManualClock clock;
    platform::CapturingConsole console;
    StatusServer server(clock, console, [] {
        // No metrics body is needed, as the test asks for /status.json alone.
        return StatusBodies{std::make_shared<const std::string>("{}"), nullptr};
    });
    // The listener has to be handed over before open(), which keeps it when address and port
    // agree; the same handle and a silent console show that nothing was opened anew.
    server.adopt(carried, platform::loopbackAddress());
    ASSERT_TRUE(server.open(platform::loopbackAddress(), port));
    EXPECT_EQ(server.listener(), carried);
    EXPECT_EQ(console.text, "") << "kept, not opened again";
    HttpClient c(port);
    c.send("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n");
    // Outside the fixture there is no untilClosed(), so the same alternation of poll and drain is
    // written out.
    for (int i = 0; i < 2000 && !c.closed; ++i) {
        server.poll();
        c.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(bodyOf(c.received), "{}");
}

}  // namespace
