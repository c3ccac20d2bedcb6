// Standard input played by a test: each piece given is one read's bytes;
// end() makes the next read report the end. Shared with the reader thread,
// which may outlive the test.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "console/stdin_reader.h"

namespace support {

struct FakeInput {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pieces;
    bool ended = false;

    void give(const std::string& piece) {
        std::lock_guard<std::mutex> lock(mutex);
        pieces.push_back(piece);
        changed.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }
    static StdinReader::ReadFunction reader(const std::shared_ptr<FakeInput>& in) {
        return [in](char* buf, std::size_t cap) -> long {
            std::unique_lock<std::mutex> lock(in->mutex);
            in->changed.wait(lock, [&] { return !in->pieces.empty() || in->ended; });
            if (in->pieces.empty()) return 0;
            std::string& p = in->pieces.front();
            const std::size_t n = std::min(cap, p.size());
            p.copy(buf, n);
            p.erase(0, n);
            if (p.empty()) in->pieces.pop_front();
            return static_cast<long>(n);
        };
    }
};

}  // namespace support
