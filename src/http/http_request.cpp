#include "http/http_request.h"

#include <algorithm>
#include <vector>

namespace {

// The characters of a method or field name (RFC 9110's tchar).
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The path of a request target: origin form ("/a?b") or absolute form
// ("http://host/a", which a server must accept). False for anything else.
bool targetPath(std::string_view target, std::string& path) {
    if (target.empty()) return false;
    for (char c : target)
        if (c <= 0x20 || c >= 0x7F) return false;
    if (target[0] != '/') {
        const std::size_t scheme = target.find("://");
        if (scheme == std::string_view::npos ||
            !(equalsIgnoringCase(target.substr(0, scheme), "http") ||
              equalsIgnoringCase(target.substr(0, scheme), "https")))
            return false;
        const std::size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    path.assign(target.substr(0, target.find_first_of("?#")));
    return true;
}

}  // namespace

int parseRequestHead(std::string_view head, HttpRequest& out) {
    // The lines, each without its LF or CR LF; a CR anywhere else is no
    // line end and not allowed.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return 400;
        if (line.empty()) break;
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) return 400;

    const std::string_view requestLine = lines[0];
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return 400;
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!isToken(method)) return 400;
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !isDigit(version[5]) ||
        version[6] != '.' || !isDigit(version[7]))
        return 400;
    std::string path;
    if (!targetPath(target, path)) return 400;

    int hosts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A line that starts with a space (folded onto the one before: long
        // obsolete, and a way to smuggle fields past a proxy) or has a space
        // before its colon has no valid name.
        const std::string_view field = lines[i];
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) return 400;
        if (equalsIgnoringCase(field.substr(0, colon), "host")) ++hosts;
    }
    if (version[5] != '1') return 505;
    // HTTP/1.1 requires exactly one Host field.
    if (version[7] != '0' && hosts != 1) return 400;
    if (method == "GET") out.method = HttpMethod::get;
    else if (method == "HEAD") out.method = HttpMethod::head;
    else return 405;
    out.path = std::move(path);
    return 0;
}

HttpRequestReader::State HttpRequestReader::add(std::string_view bytes) {
    if (state_ != State::reading) return state_;
    // Empty lines ahead of the request line are ignored.
    if (head_.empty()) {
        while (!bytes.empty() && (bytes[0] == '\n' || bytes[0] == '\r')) bytes.remove_prefix(1);
        if (bytes.empty()) return state_;
    }
    // Never more than one byte past the bound is kept.
    head_.append(bytes.substr(0, kMaxHttpHead + 1 - head_.size()));
    // The head ends with an empty line: LF LF or LF CR LF.
    for (std::size_t i = scanned_; i < head_.size(); ++i) {
        if (head_[i] != '\n') continue;
        if (i + 1 < head_.size() && head_[i + 1] == '\n') {
            finish(i + 2);
            return state_;
        }
        if (i + 2 < head_.size() && head_[i + 1] == '\r' && head_[i + 2] == '\n') {
            finish(i + 3);
            return state_;
        }
    }
    // The last two bytes may still begin an end of head.
    scanned_ = head_.size() >= 2 ? head_.size() - 2 : 0;
    if (head_.size() > kMaxHttpHead) {
        state_ = State::failed;
        status_ = 431;
        head_ = std::string();
    }
    return state_;
}

void HttpRequestReader::finish(std::size_t headEnd) {
    status_ = headEnd > kMaxHttpHead
                  ? 431
                  : parseRequestHead(std::string_view(head_).substr(0, headEnd), request_);
    state_ = status_ == 0 ? State::done : State::failed;
    head_ = std::string();
}
