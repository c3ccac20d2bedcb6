// chat.log: lines gathered in memory with the local time they were added,
// appended to the file by the 5-minute job.
#include <cstdio>

#include "core/korvak_server.h"

namespace {

void appendStamp(std::string& out, const platform::LocalTime& t) {
    // No leading zeros: 07:05 on 9 March is "2024. 3. 9 7:5".
    out += std::to_string(t.year) + ". " + std::to_string(t.month) + ". " +
           std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
           std::to_string(t.minute) + " - ";
}

}  // namespace

void KorvakServer::logChatLine(const TKorvakContext& client, const std::string& line) {
    appendStamp(chatLog, clock.localTime());
    chatLog += client.name;
    chatLog += ": ";
    chatLog += line;
    chatLog += "\r\n";
}

void KorvakServer::logLine(const std::string& line) {
    appendStamp(chatLog, clock.localTime());
    chatLog += line;
    chatLog += "\r\n";
}

void KorvakServer::flushChatLog() {
    // Opened only for the flush, so an operator may move the file aside at
    // any time. A batch that cannot be written is lost, silently.
    if (!chatLog.empty()) {
        if (std::FILE* f = std::fopen(filePath("chat.log").c_str(), "ab")) {
            std::fwrite(chatLog.data(), 1, chatLog.size(), f);
            std::fclose(f);
        }
    } else if (std::FILE* f = std::fopen(filePath("chat.log").c_str(), "ab")) {
        std::fclose(f);  // created on the first flush even when empty
    }
    chatLog.clear();
}
