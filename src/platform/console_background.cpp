#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace platform {

struct StdoutConsole::Queue {
    Writer writer;
    std::size_t backlog = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::string waiting;        // written, not yet handed to the writer
    bool writing = false;       // the writer holds a piece
    bool closing = false;
    std::uint64_t dropped = 0;  // bytes dropped since the last note of it
    bool finished = false;      // the thread has ended

    // Under the lock.
    void noteDropped() {
        if (dropped == 0) return;
        waiting += "Console output dropped: " + std::to_string(dropped) +
                   " bytes that the console did not take\n";
        dropped = 0;
    }
};

namespace {

// Holds the queue itself: should the console never take its bytes again,
// the thread outlives the StdoutConsole that started it.
void writeLoop(std::shared_ptr<StdoutConsole::Queue> q) {
    std::unique_lock<std::mutex> lock(q->mutex);
    for (;;) {
        q->changed.wait(lock, [&q] { return !q->waiting.empty() || q->closing; });
        if (q->waiting.empty()) break;
        std::string piece;
        piece.swap(q->waiting);
        q->writing = true;
        lock.unlock();
        q->writer(piece);
        lock.lock();
        q->writing = false;
        q->changed.notify_all();
    }
    q->finished = true;
    q->changed.notify_all();
}

}  // namespace

StdoutConsole::StdoutConsole(Writer writer, std::size_t backlog) : queue_(std::make_shared<Queue>()) {
    queue_->writer = std::move(writer);
    queue_->backlog = backlog;
    std::thread(writeLoop, queue_).detach();
}

StdoutConsole::~StdoutConsole() {
    drain(std::chrono::seconds(1));
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->closing = true;
    queue_->changed.notify_all();
    // The thread ends at once unless the console still holds a piece.
    queue_->changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return queue_->finished; });
}

void StdoutConsole::write(std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->waiting.size() + bytes.size() > queue_->backlog) {
        queue_->dropped += bytes.size();
        return;
    }
    queue_->noteDropped();
    queue_->waiting.append(bytes);
    queue_->changed.notify_all();
}

bool StdoutConsole::drain(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->noteDropped();
    queue_->changed.notify_all();
    return queue_->changed.wait_for(lock, limit, [this] {
        return (queue_->waiting.empty() && !queue_->writing) || queue_->finished;
    });
}

}  // namespace platform
