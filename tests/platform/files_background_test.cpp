// Background work on the files layer's disk thread: the loop gets its
// answer without waiting, the work is done in the order given, and a stop
// waits for what was given.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "support/test_server.h"

namespace {

// Holds the disk thread inside its write until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false, wrote = false;

    platform::SystemFiles::ReplaceFunction write() {
        return [this](const std::string& path, std::string_view content) {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            platform::FileStatus s = platform::systemFiles().replace(path, content);
            wrote = true;
            return s;
        };
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    // Opens a while after the write has begun, so a stop that did not
    // wait would be back before it.
    std::thread openLater() {
        return std::thread([this] {
            waitEntered();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            changed.notify_all();
        });
    }
};

}  // namespace

TEST(BackgroundReplace, PolledWithoutWaitingWhileTheDiskThreadWrites) {
    support::TempDir dir;
    dir.write("players.txt", "old\n");
    Gate gate;
    platform::SystemFiles files(gate.write());
    files.prepareBackground();
    std::string content = "bob\t12\t\n";
    platform::BackgroundReplace work = files.replaceInBackground(dir.path + "players.txt", content);
    ASSERT_GE(work.id, 0);
    content = "changed by the caller afterwards";  // the thread has its own copy
    gate.waitEntered();
    EXPECT_FALSE(files.finished(work, platform::Wait::no));
    EXPECT_FALSE(files.finished(work, platform::Wait::no));
    EXPECT_EQ(dir.read("players.txt"), "old\n");

    // Another one meanwhile waits behind it, and so does other work.
    platform::BackgroundReplace other = files.replaceInBackground(dir.path + "bans.txt", "x\ty\n");
    ASSERT_GE(other.id, 0);
    bool bansFirst = false;
    platform::BackgroundReplace job = files.inBackground([&](platform::Files&) {
        bansFirst = dir.exists("bans.txt");
        return platform::FileStatus{};
    });
    ASSERT_GE(job.id, 0);
    EXPECT_FALSE(files.finished(other, platform::Wait::no));
    EXPECT_FALSE(dir.exists("bans.txt"));

    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    while (!files.finished(work, platform::Wait::no)) std::this_thread::yield();
    EXPECT_TRUE(work.status.ok()) << work.status.error;
    EXPECT_EQ(dir.read("players.txt"), "bob\t12\t\n");
    EXPECT_FALSE(dir.exists("players.txt.tmp"));
    EXPECT_TRUE(files.finished(job, platform::Wait::untilDone));
    EXPECT_TRUE(bansFirst);
    EXPECT_TRUE(files.finished(other, platform::Wait::untilDone));
    EXPECT_EQ(dir.read("bans.txt"), "x\ty\n");

    work = files.replaceInBackground(dir.path + "players.txt", "bob\t13\t\n");
    ASSERT_GE(work.id, 0);
    EXPECT_TRUE(files.finished(work, platform::Wait::untilDone));
    EXPECT_EQ(dir.read("players.txt"), "bob\t13\t\n");
}

TEST(BackgroundReplace, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
    support::TempDir dir;
    platform::SystemFiles files;
    platform::BackgroundReplace work =
        files.replaceInBackground(dir.path + "missing/players.txt", "bob\t1\t\n");
    ASSERT_GE(work.id, 0);
    ASSERT_TRUE(files.finished(work, platform::Wait::untilDone));
    EXPECT_EQ(work.status.kind, platform::FileStatus::Failed);
    EXPECT_FALSE(work.status.error.empty());
    EXPECT_FALSE(dir.exists("missing"));
}

TEST(BackgroundReplace, AStopWaitsForTheWriteUnderWay) {
    support::TempDir dir;
    {  // a wait for the work (the server's stop and handover)
        Gate gate;
        platform::SystemFiles files(gate.write());
        platform::BackgroundReplace work = files.replaceInBackground(dir.path + "a.txt", "one\n");
        ASSERT_GE(work.id, 0);
        std::thread opener = gate.openLater();
        EXPECT_TRUE(files.finished(work, platform::Wait::untilDone));
        EXPECT_TRUE(gate.wrote);
        EXPECT_TRUE(work.status.ok());
        EXPECT_EQ(dir.read("a.txt"), "one\n");
        opener.join();
    }
    {  // the files layer going away (the process ending)
        Gate gate;
        auto files = std::make_unique<platform::SystemFiles>(gate.write());
        platform::BackgroundReplace work = files->replaceInBackground(dir.path + "b.txt", "two\n");
        ASSERT_GE(work.id, 0);
        std::thread opener = gate.openLater();
        files.reset();
        EXPECT_TRUE(gate.wrote);
        EXPECT_EQ(dir.read("b.txt"), "two\n");
        opener.join();
    }
}
