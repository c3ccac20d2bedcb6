#include "files/line_reader.h"

platform::FileStatus readLines(platform::Files& files, const std::string& path,
                               std::size_t maxLineBytes,
                               const std::function<void(const TextLine&)>& line) {
    std::string pending;  // the line begun in an earlier piece
    bool overlong = false;
    std::size_t number = 0;
    auto finish = [&](std::string_view text) {
        TextLine l;
        l.number = ++number;
        l.tooLong = overlong || text.size() > maxLineBytes;
        if (!l.tooLong) l.text = text;
        line(l);
        overlong = false;
        pending.clear();
    };
    auto take = [&](std::string_view piece) {
        if (overlong) return;
        if (pending.size() + piece.size() > maxLineBytes + 1) {  // +1: a CR may still go
            overlong = true;
            pending.clear();
            return;
        }
        pending.append(piece);
    };
    platform::FileStatus status = files.read(path, [&](std::string_view chunk) {
        std::size_t start = 0;
        while (start < chunk.size()) {
            std::size_t lf = chunk.find('\n', start);
            if (lf == std::string_view::npos) {
                take(chunk.substr(start));
                break;
            }
            std::string_view part = chunk.substr(start, lf - start);
            start = lf + 1;
            if (pending.empty() && !overlong) {
                // The common case: the whole line lies in this piece.
                if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
                finish(part);
                continue;
            }
            take(part);
            std::string_view whole = pending;
            if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
            finish(whole);
        }
        return true;
    });
    if (status.ok() && (!pending.empty() || overlong)) finish(pending);
    return status;
}
