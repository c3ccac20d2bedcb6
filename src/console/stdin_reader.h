// Lines typed on the server's standard input. A thread of their own reads
// them, since reading a terminal or a pipe waits; it hands whole lines to
// the game loop through a small locked queue, and the loop, the only
// thread that touches server state, takes them without ever waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// A longer console line is dropped whole (the loop is told).
constexpr std::size_t kMaxConsoleLine = 4096;
// Lines waiting for the loop; past this the reader waits for it.
constexpr std::size_t kMaxQueuedConsoleLines = 64;

class StdinReader {
public:
    // How bytes are read, as platform::readStandardInput does (tests pass
    // their own).
    using ReadFunction = std::function<long(char* buffer, std::size_t capacity)>;

    StdinReader();
    explicit StdinReader(ReadFunction read);
    ~StdinReader();
    StdinReader(const StdinReader&) = delete;
    StdinReader& operator=(const StdinReader&) = delete;

    // Starts the reader thread (once).
    void start();
    // The next whole line, without its line end and a CR before it; false
    // when none is waiting. tooLong: a line over kMaxConsoleLine was
    // dropped here, and `line` is empty.
    bool take(std::string& line, bool& tooLong);
    // The input has ended and every line was taken.
    bool ended();

    struct Queue;

private:
    ReadFunction read_;
    // Shared with the thread, which may outlive this object: a thread that
    // waits in a read cannot be joined at a stop, so it is let go.
    std::shared_ptr<Queue> queue_;
    bool started_ = false;
};
