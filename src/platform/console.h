// Console output. Bytes go out unchanged (the Hungarian words carry 0xE9)
// and every write is flushed, so an operator following the output sees each
// line as it happens. Tests pass a capturing console instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view bytes) = 0;
    // Waits up to `limit` for what was written to be out; false if it is not.
    virtual bool drain(std::chrono::milliseconds limit) {
        (void)limit;
        return true;
    }
};

// Writes all of `bytes` to the process's standard output, waiting as long
// as whatever reads it does.
void writeStandardOutput(std::string_view bytes);

// Standard output without holding up the game: a terminal paused by the
// operator (Ctrl-S, a Windows console in selection mode), a full pipe or a
// slow log collector stops the writes, never the loop. A thread of its own
// writes; what the console has not taken waits in memory up to `backlog`
// bytes, and a write beyond that is dropped and counted in one line once
// there is room again.
class StdoutConsole : public Console {
public:
    using Writer = std::function<void(std::string_view)>;
    static constexpr std::size_t kBacklogBytes = 4u << 20;

    explicit StdoutConsole(Writer writer = writeStandardOutput, std::size_t backlog = kBacklogBytes);
    // Gives the console a second to take what waits, and leaves the rest.
    ~StdoutConsole() override;
    StdoutConsole(const StdoutConsole&) = delete;
    StdoutConsole& operator=(const StdoutConsole&) = delete;

    void write(std::string_view bytes) override;
    bool drain(std::chrono::milliseconds limit) override;

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

// Keeps everything written, for tests and tools.
class CapturingConsole : public Console {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

}  // namespace platform
