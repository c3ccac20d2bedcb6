// The shipped binary's operator console: commands on a pipe to its standard
// input (list, ann, stop, which ends it with exit 0 and the chat log
// flushed), korvak-admin against its admin port, and its metrics file read
// with the Prometheus client's parser.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "protocol/message_types.h"
#include "e2e/run_command.h"
#include "e2e/server_process.h"
#include "support/test_server.h"

using namespace support;

namespace {

// Text, because it goes into server.cfg, the expected log line and the command lines alike.
constexpr const char* kAdminPort = "25253";

using e2e::CommandRun;
using e2e::runCommand;

// Waits for korvak-admin to end and returns its output with the raw wait status. An inherited
// password is removed from the environment, so the one in the test's auth.cfg is used.
CommandRun admin(const TempDir& dir, const std::string& command) {
    return runCommand(std::string("env -u KORVAK_ADMIN_PASSWORD ") + KORVAK_ADMIN_BINARY +
                      " --port " + kAdminPort + " --auth " + dir.path + "auth.cfg " + command);
}

// The metrics file once it exists (written at start, then every 10 s).
bool waitForFile(const TempDir& dir, const std::string& name) {
    // Polls every 20 ms and gives up after kWait. Only the file's existence is checked, not its
    // content.
    auto deadline = e2e::SteadyClock::now() + e2e::kWait;
    while (!dir.exists(name)) {
        if (e2e::SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

// One server gets commands from its standard input and its admin port while a single guest is
// logged in. It is then stopped, and its exit status, chat log and last metrics file are checked.
TEST(OperatorConsoleE2E, StandardInputAdminPortAndMetrics) {
    std::signal(SIGPIPE, SIG_IGN);  // a server that died must fail the test, not end it
    TempDir dir;
    auto files = defaultFiles();
    files["auth.cfg"] += "adminPassword=e2e admin pw\n";
    files["server.cfg"] = std::string("adminPort=") + kAdminPort + "\nmetricsFile=metrics.prom\n";
    for (const auto& [name, content] : files) dir.write(name, content);
    auto started = e2e::startListening(dir.path);
    ASSERT_TRUE(started) << "port " << kServerPort << " stayed busy";
    e2e::ServerProcess& server = *started;
    ASSERT_TRUE(server.waitForOutput(std::string("Admin port listening on 127.0.0.1:") + kAdminPort))
        << server.output;

    // Unlike the players of a Session, this client sends nothing after its login, so the steps
    // that count on it have to come within the server's silence limit.
    auto player = e2e::connectWhenListening();
    ASSERT_TRUE(player);
    player->sendPayload(loginPayload("Gus"));
    ASSERT_TRUE(server.waitForOutput("Login Gus from 127.0.0.1\n"));

    ASSERT_TRUE(server.typeInput("list\n"));
    ASSERT_TRUE(server.waitForOutput("1 connection\n")) << server.output;
    EXPECT_NE(server.output.find(" Gus guest player 127.0.0.1 "), std::string::npos) << server.output;

    ASSERT_TRUE(server.typeInput("ann Hello from the console\n"));
    ASSERT_TRUE(server.waitForOutput("Operator command from console: ann Hello from the console\n"));
    // The whole frame is compared, so others that arrive first, such as the login acceptance, are
    // passed over.
    const Bytes announcement = Msg().byte(kServerText).byte(1).str("Hello from the console").i32(0);
    bool heard = false;
    auto deadline = e2e::SteadyClock::now() + e2e::kWait;
    while (!heard && e2e::SteadyClock::now() < deadline) {
        // The `heard ||` keeps a match when later frames in the same batch differ.
        for (const Bytes& f : player->takeFrames()) heard = heard || f == announcement;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(heard);

    CommandRun status = admin(dir, "status");
    EXPECT_EQ(status.status, 0) << status.output;
    // Gus logged in without a password hash, hence 0 registered. Only the start of the reply is
    // compared.
    EXPECT_EQ(status.output.rfind("connections: 1\nplayers logged in: 1 (0 registered)\n", 0), 0u)
        << status.output;
    // No --auth here: the wrong password comes from the environment.
    CommandRun refused = runCommand(std::string("KORVAK_ADMIN_PASSWORD=nope ") + KORVAK_ADMIN_BINARY +
                             " --port " + kAdminPort + " list");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("refused the password"), std::string::npos) << refused.output;

    ASSERT_TRUE(waitForFile(dir, "metrics.prom"));
    const std::string check = std::string(KORVAK_PYTHON) + " " + KORVAK_DATA_DIR +
                              "/../tests/console/check_metrics.py " + dir.path + "metrics.prom";
    CommandRun parsed = runCommand(check);
    EXPECT_EQ(parsed.status, 0) << parsed.output << "\n" << dir.read("metrics.prom");
    // Copied before the stop, which writes metrics.prom again; the check at the end needs both
    // states.
    dir.write("metrics-first.prom", dir.read("metrics.prom"));

    ASSERT_TRUE(server.typeInput("stop\n"));
    const int exit = server.waitForExit();
    // -1 means the wait ran out. WIFEXITED then rules out an end by a signal, for which
    // WEXITSTATUS has no meaning.
    ASSERT_NE(exit, -1) << "the server did not stop";
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    // Read only after the process has ended, so the flush at the stop is part of what is tested.
    // The log ends its lines in CR LF.
    const std::string log = dir.read("chat.log");
    EXPECT_NE(log.find(" - Operator command from console: ann Hello from the console\r\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find(" - Operator command from 127.0.0.1:"), std::string::npos) << log;
    // Commands from both sources are logged, but the password that opened the admin session must
    // appear in neither the log nor the output.
    EXPECT_EQ(log.find("e2e admin pw"), std::string::npos);
    EXPECT_EQ(server.output.find("e2e admin pw"), std::string::npos);
    // The stop writes the file a last time: no counter went back.
    parsed = runCommand(std::string(KORVAK_PYTHON) + " " + KORVAK_DATA_DIR +
                        "/../tests/console/check_metrics.py " + dir.path + "metrics-first.prom " +
                        dir.path + "metrics.prom");
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    // Equal files would mean that the stop had not written the metrics again.
    EXPECT_NE(dir.read("metrics.prom"), dir.read("metrics-first.prom"));
}
