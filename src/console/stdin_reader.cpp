#include "console/stdin_reader.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/standard_input.h"

namespace {

// A read that can be tried again later waits this long first.
constexpr auto kRetryDelay = std::chrono::seconds(1);

}  // namespace

struct StdinReader::Queue {
    std::mutex mutex;
    std::condition_variable taken;  // the loop made room
    struct Item {
        std::string line;
        bool tooLong = false;
    };
    std::deque<Item> items;
    bool ended = false;
};

StdinReader::StdinReader() : StdinReader(platform::readStandardInput) {}

StdinReader::StdinReader(ReadFunction read)
    : read_(std::move(read)), queue_(std::make_shared<Queue>()) {}

StdinReader::~StdinReader() = default;

void StdinReader::start() {
    if (started_) return;
    started_ = true;
    std::thread([queue = queue_, read = read_] {
        auto hand = [&queue](std::string line, bool tooLong) {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->taken.wait(lock, [&] { return queue->items.size() < kMaxQueuedConsoleLines; });
            queue->items.push_back({std::move(line), tooLong});
        };
        std::string line;
        bool tooLong = false;
        char buf[4096];
        for (;;) {
            long n = read(buf, sizeof buf);
            if (n < 0) {
                std::this_thread::sleep_for(kRetryDelay);
                continue;
            }
            if (n == 0) break;
            for (long i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c == '\n') {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    hand(tooLong ? std::string() : std::move(line), tooLong);
                    line.clear();
                    tooLong = false;
                } else if (!tooLong) {
                    line += c;
                    // One byte more than the bound: a CR may still end it.
                    if (line.size() > kMaxConsoleLine + 1 ||
                        (line.size() == kMaxConsoleLine + 1 && c != '\r')) {
                        tooLong = true;
                        line.clear();
                    }
                }
            }
        }
        // A last line without a line end counts.
        if (!line.empty() || tooLong) hand(std::move(line), tooLong);
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->ended = true;
    }).detach();
}

bool StdinReader::take(std::string& line, bool& tooLong) {
    // The reader holds the lock only to add a line; should it hold it
    // now, the line waits for the next pass.
    std::unique_lock<std::mutex> lock(queue_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || queue_->items.empty()) return false;
    line = std::move(queue_->items.front().line);
    tooLong = queue_->items.front().tooLong;
    queue_->items.pop_front();
    lock.unlock();
    queue_->taken.notify_one();
    return true;
}

bool StdinReader::ended() {
    std::unique_lock<std::mutex> lock(queue_->mutex, std::try_to_lock);
    return lock.owns_lock() && queue_->ended && queue_->items.empty();
}
