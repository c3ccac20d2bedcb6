#include "events/console_lines.h"

#include <string>
#include <type_traits>

#include "events/log_words.h"
#include "net/ipv4_text.h"
#include "moderation/utc_text.h"

namespace events {

namespace {

// Appends the pieces and a line feed.
template <class... Pieces>
void line(std::string& out, const Pieces&... pieces) {
    (out.append(pieces), ...);
    out += '\n';
}

// The lines told after the subscribers heard of the event; an event with
// none has none here.
template <class T>
void after(std::string&, const T&) {}

void after(std::string& out, const LoginAttempt& e) {
    line(out, "Login ", e.name, " from ", dottedQuad(e.address));
}

void after(std::string& out, const Logout& e) { line(out, e.name, kLeftWord); }

void after(std::string& out, const Kick& e) { line(out, "Kicked ", e.name, ": ", e.reason); }

// A duel its loser left is settled without a line.
void after(std::string& out, const DuelResult& e) {
    if (!e.atTarget) return;
    if (!e.winnerPresent) return line(out, kDuelOverWord);
    line(out, kDuelOverWord, e.winner, kWonWord, " (", std::to_string(e.loserScore), ":",
         std::to_string(e.winnerScore), ")");
}

void after(std::string& out, const OperatorCommand& e) {
    line(out, "Operator command from ", e.source, ": ", e.line);
}

void after(std::string& out, const MuteWord& e) {
    if (e.lifted) return line(out, "Mute on ", e.name, " lifted by ", e.by);
    line(out, "Mute on ", e.name, " by ", e.by, ", ", moderation::untilText(e.untilUnixMs),
         e.reason.empty() ? "" : ":", e.reason);
}

void after(std::string& out, const Expired& e) {
    line(out, e.mute ? "Mute on " : "Ban on ", e.name, " expired");
}

void after(std::string& out, const LoginLock& e) {
    line(out, "Password logins from ", dottedQuad(e.address), " locked for ",
         std::to_string(e.lockMs / 1000), " s after ", std::to_string(e.failureLimit),
         " failed within ", std::to_string(e.windowMs / 1000), " s");
}

void after(std::string& out, const LoginUnlock& e) {
    line(out, "Login lock on ", dottedQuad(e.address), " lifted by ", e.by);
}

void after(std::string& out, const AdminNote& e) { line(out, e.line); }

}  // namespace

ConsoleLines::ConsoleLines(EventSink& sink, EventConsole& lines, platform::Console& out)
    : sink_(sink), lines_(lines), out_(out) {
    sink_.attach(*this);
}

ConsoleLines::~ConsoleLines() { sink_.detach(*this); }

void ConsoleLines::first(const Event& event) {
    if (const auto* line = std::get_if<ConsoleLine>(&event)) return writeOut(*line);
    // Who won and who lost come before the duel's result.
    if (const auto* e = std::get_if<DuelResult>(&event); e && e->atTarget) {
        std::string text;
        if (e->winnerPresent) line(text, kWinnerWord, e->winner);
        if (e->loserPresent) line(text, kLoserWord, e->loser);
        if (!text.empty()) lines_.write(text);
    }
}

void ConsoleLines::last(const Event& event) {
    std::string text;
    std::visit([&text](const auto& e) { after(text, e); }, event);
    if (!text.empty()) lines_.write(text);
}

void ConsoleLines::writeOut(const ConsoleLine& line) {
    if (!line.lineFeed) {
        out_.write(line.line);
        return;
    }
    // One write per line, as the line was handed in: the console flushes
    // each write, and a line must not reach it in two halves.
    if (line.line.size() < 256) {
        char buffer[256];
        line.line.copy(buffer, line.line.size());
        buffer[line.line.size()] = '\n';
        out_.write(std::string_view(buffer, line.line.size() + 1));
    } else {
        std::string whole(line.line);
        whole += '\n';
        out_.write(whole);
    }
}

}  // namespace events
