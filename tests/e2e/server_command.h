// How the end-to-end tests start the server: the binary built beside them,
// or the command in KORVAK_SERVER_CMD, split at spaces (for example
// "/usr/lib/wine/wine64 /path/build-windows/korvakserver.exe" to drive the
// Windows build under Wine, as make test-windows does).
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

class ServerCommand {
public:
    // Built before fork: the child only calls exec(). A binary given here
    // is run as it is, whatever the environment says; `args` follow it.
    explicit ServerCommand(const std::string& binary = "", const std::vector<std::string>& args = {}) {
        const char* cmd = std::getenv("KORVAK_SERVER_CMD");
        if (!binary.empty()) {
            words_.push_back(binary);
        } else if (cmd && *cmd) {
            emulated_ = true;
            std::string all(cmd);
            std::size_t pos = 0;
            while (pos < all.size()) {
                std::size_t end = all.find(' ', pos);
                if (end == std::string::npos) end = all.size();
                if (end > pos) words_.push_back(all.substr(pos, end - pos));
                pos = end + 1;
            }
        }
        if (words_.empty()) words_.push_back(KORVAK_SERVER_BINARY);
        words_.insert(words_.end(), args.begin(), args.end());
        for (auto& w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
    }

    // In the child, after chdir: becomes the server. Returns only on failure.
    void exec() const { execvp(argv_[0], argv_.data()); }

    // Wine turns SIGINT into the Ctrl-C console event, which stops the
    // server cleanly; SIGTERM makes Wine end the process at once.
    bool sigtermStopsCleanly() const { return !emulated_; }
    // Run through an emulator (Wine): process limits do not apply to it as
    // to a native binary.
    bool emulated() const { return emulated_; }

    const std::vector<std::string>& words() const { return words_; }
    // The words as one line for a shell, each in single quotes.
    std::string shellLine() const {
        std::string line;
        for (const std::string& w : words_) {
            std::string quoted = "'";
            for (char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += (line.empty() ? "" : " ") + quoted + "'";
        }
        return line;
    }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
    bool emulated_ = false;
};

}  // namespace e2e
