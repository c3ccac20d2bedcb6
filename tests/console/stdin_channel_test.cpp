// Standard input as a command channel: the reader thread cuts whole lines
// from what arrives in any pieces and hands them to the loop, which runs
// them through the operator's table; the end of input ends only the reading.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "console/operator_console.h"
#include "console/stdin_reader.h"
#include "support/fake_input.h"
#include "support/test_server.h"

using namespace support;

namespace {

// The lines the reader hands over within a few seconds of real time.
std::vector<std::string> takeLines(StdinReader& reader, std::size_t count,
                                   std::vector<bool>* tooLong = nullptr) {
    std::vector<std::string> lines;
    // A real-time limit, because the reader works on a thread of its own. When it runs out the
    // caller gets fewer lines than it asked for, so a test fails instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::string line;
        bool longLine = false;
        if (reader.take(line, longLine)) {
            lines.push_back(line);
            // Pushed together with the line, so both vectors share one index.
            if (tooLong) tooLong->push_back(longLine);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return lines;
}

// The reader's thread notices the end of input in its own time, so this asks repeatedly for up to
// three seconds instead of once.
bool endsWithin(StdinReader& reader) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (reader.ended()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(StdinReader, CutsWholeLinesFromAnyPieces) {
    auto in = std::make_shared<FakeInput>();
    StdinReader reader(FakeInput::reader(in));
    reader.start();
    std::string none;
    bool tooLong = false;
    EXPECT_FALSE(reader.take(none, tooLong));  // nothing yet, and no wait

    in->give("li");
    // The first piece completes "list", whose CR goes with the line end. The byte \xE9 passes
    // unchanged, the empty line counts as a line, and "sta" waits for the rest.
    in->give("st\r\nann caf\xE9\n\nsta");
    in->give("tus");
    EXPECT_EQ(takeLines(reader, 3), (std::vector<std::string>{"list", "ann caf\xE9", ""}));
    // "status" has no line end yet, so it is still held back and the reader has not ended.
    EXPECT_FALSE(reader.ended());
    in->end();  // a last line without a line end counts
    EXPECT_EQ(takeLines(reader, 1), std::vector<std::string>{"status"});
    EXPECT_TRUE(endsWithin(reader));
}

TEST(StdinReader, DropsALineOverTheBoundWhole) {
    auto in = std::make_shared<FakeInput>();
    StdinReader reader(FakeInput::reader(in));
    reader.start();
    // Exactly at the bound is still accepted, and the CR LF does not count towards it.
    in->give(std::string(kMaxConsoleLine, 'a') + "\r\n");
    // One byte over, and the next piece continues the same line. All of it up to the line feed
    // comes out as a single empty line marked too long, and "list" after it is read normally.
    in->give(std::string(kMaxConsoleLine + 1, 'b'));
    in->give(std::string(100000, 'b') + "\nlist\n");
    in->end();
    std::vector<bool> tooLong;
    EXPECT_EQ(takeLines(reader, 3, &tooLong),
              (std::vector<std::string>{std::string(kMaxConsoleLine, 'a'), "", "list"}));
    EXPECT_EQ(tooLong, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(endsWithin(reader));
}

TEST(StdinReader, ManyLinesWaitForTheLoopNotTheOtherWayRound) {
    auto in = std::make_shared<FakeInput>();
    StdinReader reader(FakeInput::reader(in));
    reader.start();
    std::string all;
    // Three times what the queue holds, so the reader has to wait for take() to make room. Every
    // number must still arrive, the last being 3 * kMaxQueuedConsoleLines - 1.
    for (std::size_t i = 0; i < 3 * kMaxQueuedConsoleLines; ++i) all += std::to_string(i) + "\n";
    in->give(all);
    in->end();
    std::vector<std::string> lines = takeLines(reader, 3 * kMaxQueuedConsoleLines);
    ASSERT_EQ(lines.size(), 3 * kMaxQueuedConsoleLines);
    EXPECT_EQ(lines.back(), std::to_string(3 * kMaxQueuedConsoleLines - 1));
    EXPECT_TRUE(endsWithin(reader));
}

TEST(OperatorConsole, StandardInputFeedsTheOperatorTable) {
    TestServer ts;
    auto in = std::make_shared<FakeInput>();
    OperatorConsole console(ts.server(), "pw", FakeInput::reader(in));
    auto player = ts.connect();

    // The player has id 2 and no name yet, so uid answers "2 : ". The last line is over the bound
    // by five bytes.
    in->give("uid\nbogus\n" + std::string(kMaxConsoleLine + 5, 'x') + "\n");
    // Both halves are needed in each round: tick() runs the server, and poll() runs the lines the
    // reader has handed over.
    auto pumpUntil = [&](const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            ts.tick();
            console.poll();
            if (ts.console.text.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // Lines run in the order they came, so once the last one is reported the replies to the first
    // two are on the console too.
    ASSERT_TRUE(pumpUntil("console line over 4096 bytes ignored\n")) << ts.console.text;
    EXPECT_NE(ts.console.text.find("Operator command from console: uid\n2 : \n"), std::string::npos);
    EXPECT_NE(ts.console.text.find("Operator command from console: bogus\nunknown command: bogus\n"),
              std::string::npos);
    // The port is off without the setting: only standard input.
    EXPECT_FALSE(console.adminPort().isOpen());

    // End of input stops the reading and nothing else.
    in->end();
    // Twenty short rounds give the reader's thread time to report the end and the console time to
    // act on it.
    for (int i = 0; i < 20; ++i) {
        ts.tick();
        console.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(console.stopRequested());
    EXPECT_EQ(ts.server().clients.size(), 1u);

    std::vector<std::string> reply;
    // A stop given under another source sets the same flag, since the console has one command
    // table.
    console.commands().run("stop", "127.0.0.1:5000", reply);
    EXPECT_TRUE(console.stopRequested());
}
