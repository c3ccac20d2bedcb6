/*
 * Cuts the chunks files.read() delivers into lines. A line within one chunk goes to finish() as a
 * view of it; one spanning chunks is first gathered in `pending` by take(). finish() then numbers
 * it, applies the bound, calls back and resets the state, so a line's text is valid only during
 * the callback.
 */
#include "files/line_reader.h"

#include <algorithm>

platform::FileStatus readLines(platform::Files& files, const std::string& path,
                               std::size_t maxLineBytes,
                               const std::function<void(const TextLine&)>& line) {
    return readLines(files, path, LineRules{maxLineBytes, false}, [&](const TextLine& l) {
        line(l);
        return true;
    });
}

platform::FileStatus readLines(platform::Files& files, const std::string& path,
                               const LineRules& rules,
                               const std::function<bool(const TextLine&)>& line) {
    const std::size_t max = rules.maxLineBytes;
    std::string pending;  // the line begun in an earlier piece (its head, once overlong)
    bool overlong = false;
    bool stopped = false;
    std::size_t number = 0;
    std::uint64_t offset = 0;  // file bytes before the current piece
    auto finish = [&](std::string_view text, bool ended, std::uint64_t end) {
        TextLine l;
        l.number = ++number;
        l.ended = ended;
        l.end = end;
        // Both tests are needed: take() lets max + 1 bytes through, and without a CR to drop they
        // are still one too many.
        l.tooLong = overlong || text.size() > max;
        if (!l.tooLong)
            l.text = text;
        else if (rules.cutLong)
            l.text = text.substr(0, max);
        stopped = !line(l);
        overlong = false;
        pending.clear();
    };
    auto take = [&](std::string_view piece) {
        if (overlong) return;
        // With max 4, "abcd\r" is kept whole and fits once its CR goes.
        if (pending.size() + piece.size() > max + 1) {  // +1: a CR may still go
            overlong = true;
            if (rules.cutLong && pending.size() < max) pending.append(piece.substr(0, max - pending.size()));
            pending.resize(rules.cutLong ? std::min(pending.size(), max) : 0);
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
            // `pending` can be empty in the middle of an overlong line when cutLong is off, hence
            // the second test.
            if (pending.empty() && !overlong) {
                // The common case: the whole line lies in this piece.
                if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
                finish(part, true, offset + start);
            } else {
                take(part);
                std::string_view whole = pending;
                // The head of a cut line may end in a CR that is part of its text, so it stays.
                if (!overlong && !whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
                finish(whole, true, offset + start);
            }
            if (stopped) return false;
        }
        offset += chunk.size();
        return true;
    });
    // A last line without an LF keeps a final CR.
    if (status.ok() && !stopped && (!pending.empty() || overlong)) finish(pending, false, offset);
    return status;
}
