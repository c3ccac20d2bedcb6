// chat.log: lines gathered in memory with the local time they were added,
// appended to the file by the 5-minute job. A batch that cannot be written
// stays in memory, within a bound, and goes with the next flush. The log
// hears of most of its lines as events (logEvent, subscribed at start).
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "events/log_words.h"

namespace {

// After the name of a muted player's line, which reached nobody.
constexpr const char* kMutedMark = " (muted)";

void appendStamp(std::string& out, const platform::LocalTime& t) {
    // No leading zeros: 07:05 on 9 March is "2024. 3. 9 7:5".
    out += std::to_string(t.year) + ". " + std::to_string(t.month) + ". " +
           std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
           std::to_string(t.minute) + " - ";
}

}  // namespace

void KorvakServer::logChatLine(const Client& client, const std::string& line) {
    logChatLine(client.name, line);
}

void KorvakServer::logChatLine(std::string_view name, std::string_view line) {
    appendStamp(chatLog, clock.localTime());
    chatLog += name;
    chatLog += ": ";
    chatLog += line;
    chatLog += "\r\n";
    if (chatLogFailing && chatLog.size() > kChatLogKeptBytes) dropOldestChatLines();
}

void KorvakServer::logLine(std::string_view line) {
    appendStamp(chatLog, clock.localTime());
    chatLog += line;
    chatLog += "\r\n";
    if (chatLogFailing && chatLog.size() > kChatLogKeptBytes) dropOldestChatLines();
}

void KorvakServer::logEvent(const events::Event& event) {
    if (const auto* e = std::get_if<events::ChatLine>(&event)) {
        if (e->muted)
            logChatLine(std::string(e->name) + kMutedMark, e->line);
        else
            logChatLine(e->name, e->line);
    } else if (const auto* e = std::get_if<events::Whisper>(&event)) {
        // A whisper is in the log as its command; one that reached nobody
        // is there a second time, marked, for the moderators.
        if (e->muted)
            logChatLine(std::string(e->name) + kMutedMark,
                        "[To] " + std::string(e->to) + ": " + std::string(e->text));
    } else if (const auto* e = std::get_if<events::ClanLine>(&event)) {
        if (e->muted) logChatLine(std::string(e->name) + kMutedMark, e->line);
    } else if (const auto* e = std::get_if<events::ChatCommand>(&event)) {
        logChatLine(e->name, e->line);
    } else if (const auto* e = std::get_if<events::Kick>(&event)) {
        logLine("Kicked " + std::string(e->name) + ": " + std::string(e->reason));
    } else if (const auto* e = std::get_if<events::LoginAttempt>(&event)) {
        logLine("Login " + std::string(e->name) + " from " + dottedQuad(e->address));
    } else if (const auto* e = std::get_if<events::Logout>(&event)) {
        // The line feed before the CR LF has always been there.
        logLine(std::string(e->name) + std::string(events::kLeftWord) + "\n");
    } else if (const auto* e = std::get_if<events::DuelResult>(&event)) {
        if (e->winnerPresent && e->loserPresent)
            logLine("1v1: " + std::string(e->winner) + " vs " + std::string(e->loser) + " (" +
                    std::to_string(e->loserScore) + ":" + std::to_string(e->winnerScore) + ")");
    } else if (const auto* e = std::get_if<events::OperatorCommand>(&event)) {
        logLine("Operator command from " + std::string(e->source) + ": " + std::string(e->line));
    } else if (const auto* e = std::get_if<events::AdminNote>(&event)) {
        logLine(e->line);
    }
}

void KorvakServer::dropOldestChatLines() {
    // Down to a megabyte below the bound, so the cut (a copy of what is
    // kept) happens once per megabyte of new lines, not once per line.
    constexpr std::size_t kSlack = 1024 * 1024;
    std::size_t cut = chatLog.size() - (kChatLogKeptBytes - kSlack);
    // To the end of the line the cut falls in (lines end in CR LF; the
    // disconnect line carries a LF of its own before it).
    std::size_t end = chatLog.find("\r\n", cut >= 2 ? cut - 2 : 0);
    cut = end == std::string::npos ? chatLog.size() : end + 2;
    std::size_t lines = 0;
    for (std::size_t at = chatLog.find("\r\n"); at != std::string::npos && at < cut;
         at = chatLog.find("\r\n", at + 2))
        ++lines;
    chatLog.erase(0, cut);
    chatLogDroppedLines += lines;
}

void KorvakServer::flushChatLog() {
    // Opened only for the flush, so an operator may move the file aside at
    // any time; created on the first flush even when there is nothing to add.
    const std::string path = filePath("chat.log");
    std::size_t written = 0;
    platform::FileStatus status;
    if (chatLogDroppedLines > 0) {
        // Where the gap is: before the oldest line kept.
        std::string note;
        appendStamp(note, clock.localTime());
        note += std::to_string(chatLogDroppedLines) +
                " lines of chat.log were dropped while it could not be written\r\n";
        status = files.append(path, note, written);
        if (status.ok()) chatLogDroppedLines = 0;
    }
    if (status.ok()) {
        status = files.append(path, chatLog, written);
        // What reached the file is not written twice.
        chatLog.erase(0, written);
    }
    if (status.ok()) {
        if (chatLogFailing) console.write("chat.log written again\n");
        chatLogFailing = false;
        return;
    }
    if (!chatLogFailing)
        console.write("chat.log cannot be written (" + status.error +
                      "); its lines are kept in memory (up to 64 MiB) and written at the next "
                      "flush\n");
    chatLogFailing = true;
    if (chatLog.size() > kChatLogKeptBytes) dropOldestChatLines();
}
