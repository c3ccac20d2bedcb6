// korvak-probe against the shipped binary started from the sample
// installation in data/, the way an operator checks a fresh server.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "e2e/server_process.h"
#include "support/test_server.h"

namespace {

// Runs a command; its exit status and standard output.
int runCommand(const std::string& command, std::string& out) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ProbeSession, SampleInstallationAdmitsTheProbeAndListsIt) {
    support::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(KORVAK_DATA_DIR))
        std::filesystem::copy_file(entry.path(), dir.path + entry.path().filename().string());
    auto server = e2e::startListening(dir.path);
    ASSERT_TRUE(server) << "port " << kServerPort << " stayed busy";

    std::string out;
    int rc = runCommand(std::string(KORVAK_PROBE_BINARY) + " 127.0.0.1 --name scout --timeout 5", out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("scout"), std::string::npos) << out;
    EXPECT_NE(out.find("Weather: "), std::string::npos) << out;

    // A whitelisted name without its password is refused with the reason.
    std::string refused;
    rc = runCommand(std::string(KORVAK_PROBE_BINARY) + " 127.0.0.1 --name Admin --timeout 5", refused);
    EXPECT_NE(rc, 0) << refused;

    ASSERT_TRUE(server->waitForOutput("Login scout from 127.0.0.1\n")) << server->output;
    ASSERT_EQ(server->stop(), 0) << server->output;
    EXPECT_NE(dir.read("chat.log").find(" - Login scout from 127.0.0.1\r\n"), std::string::npos);
}
