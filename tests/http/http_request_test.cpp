/*
 * Checks a reader that takes the head of an HTTP request in pieces and stays in the reading state
 * until the head is complete or refused. It ends either as done, with a method and a path, or as
 * failed, with a status code. Two tables cover what is accepted and what is refused; the remaining
 * tests show that neither the cutting of the bytes nor the length limit depends on how the input
 * arrives.
 */
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The path is filled only for a finished request; in the other states it is empty.
struct Outcome {
    HttpRequestReader::State state;
    int status;
    std::string path;
};

// Feeds the bytes until they run out or the reader leaves the reading state. With the default
// piece the first add takes everything, and i then becomes npos, which ends the loop after one
// round.
Outcome read(const std::string& bytes, std::size_t piece = std::string::npos) {
    HttpRequestReader r;
    for (std::size_t i = 0; i < bytes.size() && r.state() == HttpRequestReader::State::reading; i += piece)
        r.add(std::string_view(bytes).substr(i, piece));
    return {r.state(), r.status(), r.state() == HttpRequestReader::State::done ? r.request().path : ""};
}

using State = HttpRequestReader::State;

// The path comes out without query, fragment, scheme or host: "/status.json?x=1#f" gives
// "/status.json", and an absolute URL with no path gives "/". Blank lines before the request line
// are skipped, and the header name matches in any case.
TEST(HttpRequest, ReadsWhatBrowsersAndProxiesSend) {
    struct Case {
        const char* bytes;
        HttpMethod method;
        const char* path;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HttpMethod::get, "/"},
        {"HEAD /status.json?x=1#f HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", HttpMethod::head,
         "/status.json"},
        {"GET /metrics HTTP/1.0\r\n\r\n", HttpMethod::get, "/metrics"},  // no Host in 1.0
        {"GET /metrics HTTP/1.1\nHost: a\n\n", HttpMethod::get, "/metrics"},  // bare LFs
        {"\r\n\r\nGET / HTTP/1.1\r\nhOsT:a\r\n\r\n", HttpMethod::get, "/"},
        {"GET http://example.org:8080/status.json HTTP/1.1\r\nHost: x\r\n\r\n", HttpMethod::get,
         "/status.json"},
        {"GET HTTPS://example.org HTTP/1.1\r\nHost: x\r\n\r\n", HttpMethod::get, "/"},
    };
    for (const Case& c : cases) {
        HttpRequestReader r;
        // Asserted, since the request is only worth looking at once the state is done.
        ASSERT_EQ(r.add(c.bytes), State::done) << c.bytes;
        EXPECT_EQ(r.request().method, c.method) << c.bytes;
        EXPECT_EQ(r.request().path, c.path) << c.bytes;
    }
}

// A method other than GET or HEAD gives 405, even in lower case. A well-formed version that is not
// supported gives 505, but a misspelt protocol name is a plain 400.
TEST(HttpRequest, RefusesWithTheRightStatus) {
    struct Case {
        const char* bytes;
        int status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: a\r\n\r\n", 405},
        {"DELETE /status.json HTTP/1.0\r\n\r\n", 405},
        {"get / HTTP/1.1\r\nHost: a\r\n\r\n", 405},  // methods are case-sensitive
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\n\r\n", 400},                          // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},   // two
        {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},             // space before the colon
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400},           // a bare CR
        {"GET /\x7F HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET status.json HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET ftp://x/ HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTX/1.1\r\nHost: a\r\n\r\n", 400},
        {"\x16\x03\x01\x02\x05\x01\xFC\x03\x03\n\n", 400},  // TLS to the plain port
    };
    for (const Case& c : cases) {
        const Outcome o = read(c.bytes);
        EXPECT_EQ(o.state, State::failed) << c.bytes;
        EXPECT_EQ(o.status, c.status) << c.bytes;
    }
}

TEST(HttpRequest, SameOutcomeHoweverTheBytesArePieced) {
    const std::string request = "GET /status.json HTTP/1.1\r\nHost: a\r\nUser-Agent: x\r\n\r\n";
    // A piece of one byte splits every CR from its LF; the last round sends the request whole.
    for (std::size_t piece = 1; piece <= request.size(); ++piece) {
        const Outcome o = read(request, piece);
        EXPECT_EQ(o.state, State::done) << piece;
        EXPECT_EQ(o.path, "/status.json") << piece;
    }
    // Without the blank line the head is unfinished, and a lone final CR does not complete it: the
    // reader waits rather than fails.
    EXPECT_EQ(read("GET / HTTP/1.1\r\nHost: a\r\n").state, State::reading);
    EXPECT_EQ(read("GET / HTTP/1.1\r\nHost: a\r\n\r").state, State::reading);
}

TEST(HttpRequest, HeadOverTheBoundIs431) {
    const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
    const std::string end = "\r\n\r\n";
    // A head of exactly the bound is read; one byte more is refused, whole
    // or in pieces, and whether or not its end has come.
    const std::string fits = start + std::string(kMaxHttpHead - start.size() - end.size(), 'v') + end;
    // Guards the arithmetic above, as the test means nothing if the head misses the bound by a
    // byte.
    ASSERT_EQ(fits.size(), kMaxHttpHead);
    EXPECT_EQ(read(fits).state, State::done);
    EXPECT_EQ(read(fits, 1000).state, State::done);
    const std::string over = start + std::string(kMaxHttpHead - start.size() - end.size() + 1, 'v') + end;
    // Byte by byte, the bound is reached when only the final LF is missing, so the refusal comes
    // with the very last byte.
    for (std::size_t piece : {std::string::npos, std::size_t{1000}, std::size_t{1}}) {
        const Outcome o = read(over, piece);
        EXPECT_EQ(o.state, State::failed) << piece;
        EXPECT_EQ(o.status, 431) << piece;
    }
    // No end of head is ever sent, so the refusal has to come from the count of bytes alone.
    const Outcome endless = read(start + std::string(100000, 'v'), 4096);
    EXPECT_EQ(endless.status, 431);
}

}  // namespace
