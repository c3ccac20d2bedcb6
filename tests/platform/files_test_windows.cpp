// Appends from two processes at once, as the old and the new process of an
// upgrade both write console.log: every line of both arrives whole. Each
// writer is this test program again, running only the disabled writer test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "support/test_server.h"
#include "support/windows_process.h"

namespace {

constexpr int kLines = 3000;

std::string lineOf(unsigned long writer, int i) {
    return std::to_string(writer) + " " + std::to_string(i) + " of the lines that must all arrive\n";
}

// Started by the test below, in the folder it shares with its twin.
TEST(WindowsAppend, DISABLED_Writer) {
    const unsigned long self = GetCurrentProcessId();
    for (int i = 0; i < kLines; ++i) {
        std::size_t written = 0;
        ASSERT_TRUE(platform::systemFiles().append("shared.log", lineOf(self, i), written).ok());
    }
}

TEST(WindowsAppend, TwoProcessesAppendingToOneFileLoseNoLine) {
    support::TempDir dir;
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    // The writers run their one test whatever shard this one runs in.
    for (const char* shardVariable : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
        SetEnvironmentVariableA(shardVariable, nullptr);
    const std::string command = support::inQuotes(self) +
                                " --gtest_filter=WindowsAppend.DISABLED_Writer --gtest_also_run_disabled_tests";
    support::ChildProcess first(command, dir.path), second(command, dir.path);
    ASSERT_EQ(first.waitForExit(std::chrono::seconds(120)), 0) << first.output();
    ASSERT_EQ(second.waitForExit(std::chrono::seconds(120)), 0) << second.output();

    std::istringstream in(dir.read("shared.log"));
    std::set<std::string> writers, whole;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string writer;
        int i = -1;
        words >> writer >> i;
        if (line + "\n" != lineOf(std::strtoul(writer.c_str(), nullptr, 10), i)) continue;
        writers.insert(writer);
        whole.insert(line);
    }
    EXPECT_EQ(writers.size(), 2u);
    EXPECT_EQ(whole.size(), 2u * kLines);
}

}  // namespace
