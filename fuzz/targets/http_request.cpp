// An HTTP request head read by the status server: the first byte sets the
// size of the pieces the rest arrives in (1 to 256 bytes). Whole or in
// pieces, the outcome must be the same, a refusal one of the four statuses,
// and a request's path a plain origin-form path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_request.h"

namespace {

HttpRequestReader readPieces(std::string_view bytes, std::size_t piece) {
    HttpRequestReader r;
    for (std::size_t i = 0; i < bytes.size(); i += piece) r.add(bytes.substr(i, piece));
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const HttpRequestReader whole = readPieces(bytes, bytes.size() + 1);
    const HttpRequestReader pieced = readPieces(bytes, piece);
    if (whole.state() != pieced.state() || whole.status() != pieced.status()) std::abort();
    switch (whole.state()) {
    case HttpRequestReader::State::reading:
        if (bytes.size() > 2 * kMaxHttpHead) std::abort();  // should have been refused
        break;
    case HttpRequestReader::State::failed:
        if (whole.status() != 400 && whole.status() != 405 && whole.status() != 431 &&
            whole.status() != 505)
            std::abort();
        break;
    case HttpRequestReader::State::done: {
        const std::string& path = whole.request().path;
        if (path != pieced.request().path || path.empty() || path[0] != '/' ||
            path.size() > kMaxHttpHead)
            std::abort();
        for (char c : path)
            if (c <= 0x20 || c >= 0x7F || c == '?' || c == '#') std::abort();
        break;
    }
    }
    return 0;
}
