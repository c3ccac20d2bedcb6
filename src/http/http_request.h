// Reading an HTTP/1.x request's head (request line and header fields) as its
// bytes arrive, within a fixed bound. The status page answers only GET and
// HEAD without a body, so the head is all there is to read: the reader
// keeps what it needs, the path, and checks the rest only for form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A request line and header fields longer than this together are refused
// with 431: they hold a connection's memory, and no browser or proxy sends
// that much to a status page.
constexpr std::size_t kMaxHttpHead = 8192;

enum class HttpMethod : std::uint8_t { get, head };

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string path;  // "/status.json": no query, no scheme or host
};

class HttpRequestReader {
public:
    enum class State { reading, done, failed };

    // Takes the next bytes of the connection. Once done or failed, further
    // bytes are ignored.
    State add(std::string_view bytes);

    State state() const { return state_; }
    // When done.
    const HttpRequest& request() const { return request_; }
    // When failed: the status to answer with (400, 405, 431 or 505).
    int status() const { return status_; }

private:
    void finish(std::size_t headEnd);

    std::string head_;          // received so far, leading empty lines dropped
    std::size_t scanned_ = 0;   // bytes of head_ known to hold no end of head
    State state_ = State::reading;
    HttpRequest request_;
    int status_ = 0;
};

// A complete head, up to and including its empty line: 0 with `out` filled,
// or the status to answer with.
int parseRequestHead(std::string_view head, HttpRequest& out);
