// Standard output that never holds up the loop: a console that stops
// taking bytes (a paused terminal, a full pipe) costs the writes beyond the
// backlog, in one counted line, and never a wait.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace {

using namespace std::chrono_literals;

// What reads standard output, held still until let go.
struct Reader {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true, entered = false;
    std::string got;

    static platform::StdoutConsole::Writer writer(const std::shared_ptr<Reader>& r) {
        return [r](std::string_view bytes) {
            std::unique_lock<std::mutex> lock(r->mutex);
            r->entered = true;
            r->changed.notify_all();
            r->changed.wait(lock, [&r] { return !r->held; });
            r->got.append(bytes);
            r->changed.notify_all();
        };
    }
    void waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    void waitFor(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return got == text; });
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }
};

TEST(StdoutConsole, AConsoleThatTakesNothingCostsTheWritesPastTheBacklogAndNoWait) {
    auto reader = std::make_shared<Reader>();
    platform::StdoutConsole console(Reader::writer(reader), 35);
    console.write("first\n");
    reader->waitUntilEntered();  // the writer holds "first\n" and waits
    for (int i = 1; i <= 9; ++i) console.write("line 0" + std::to_string(i) + ".\n");
    EXPECT_FALSE(console.drain(20ms));  // it also queues the note of the drop
    console.write("line 10.\n");         // still no room
    reader->letGo();
    EXPECT_TRUE(console.drain(10s));
    console.write("after\n");
    EXPECT_TRUE(console.drain(10s));
    EXPECT_EQ(reader->text(), "first\nline 01.\nline 02.\nline 03.\n"
                              "Console output dropped: 54 bytes that the console did not take\n"
                              "Console output dropped: 9 bytes that the console did not take\n"
                              "after\n");
}

TEST(StdoutConsole, WhatWaitsIsWrittenInOrderBeforeTheConsoleGoes) {
    auto reader = std::make_shared<Reader>();
    reader->held = false;
    std::string expected;
    {
        platform::StdoutConsole console(Reader::writer(reader));
        for (int i = 0; i < 2000; ++i) {
            const std::string line = "Kicked Player" + std::to_string(i) + "\n";
            console.write(line);
            expected += line;
        }
    }
    EXPECT_EQ(reader->text(), expected);
}

TEST(StdoutConsole, AConsoleThatNeverTakesItsBytesAgainDoesNotHoldUpTheEnd) {
    auto reader = std::make_shared<Reader>();
    {
        platform::StdoutConsole console(Reader::writer(reader));
        console.write("stuck\n");
        reader->waitUntilEntered();
        console.write("never out\n");
    }  // returns although the writer still waits
    // Let go at last, it still gets what waited.
    reader->letGo();
    reader->waitFor("stuck\nnever out\n");
    EXPECT_EQ(reader->text(), "stuck\nnever out\n");
}

}  // namespace
