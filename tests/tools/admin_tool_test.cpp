// korvak-admin against an in-process server whose operator console opened
// the admin port from its settings: the tool runs in a thread with real
// loopback sockets while the test thread runs the server's passes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_tool.h"
#include "console/operator_console.h"
#include "platform/net.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

class AdminTool : public ::testing::Test {
protected:
    // By the time the body runs, `port` already has its value from the member initialiser. The
    // setting must be written before the OperatorConsole is built, because the console opens the
    // admin port from it. The reader lambda returns 0, so no operator input comes in that way.
    explicit AdminTool(const std::map<std::string, std::string>& files = defaultFiles()) : ts(files) {
        ts.dir.write("admin-auth.cfg", "adminPassword=tool pw\n");
        ts.server().settings.adminPort = port;
        console = std::make_unique<OperatorConsole>(ts.server(), "tool pw",
                                                    [](char*, std::size_t) -> long { return 0; });
    }

    // Blocks the test thread until the tool has ended. The tool's thread writes into `r` and the
    // test reads it only after the join, so the strings need no lock; `done` is the one value both
    // threads touch while running.
    ToolResult tool(std::vector<std::string> args, const char* environmentPassword = nullptr,
                    const admintool::WatchHooks& hooks = {}) {
        ToolResult r;
        std::atomic<bool> done{false};
        std::thread t([&] {
            r.code = admintool::adminMain(args, environmentPassword, r.out, r.err, hooks);
            // Set last, so the pump goes on serving the tool until its exit code and texts are
            // complete.
            done = true;
        });
        ts.pumpUntil(
            [&] {
                // The admin port is served from this thread, so without the poll the tool would
                // wait for an answer that never comes. The null check is for tests that drop the
                // console to close the port.
                if (console) console->poll();
                return done.load();
            },
            15000);
        // Also needed when the pump gives up after 15000 ms: the lambda holds references to locals
        // of this function, so it may not outlive the call.
        t.join();
        return r;
    }
    // Puts the connection options ahead of the command words, so {"uid"} becomes --port N --auth
    // FILE uid.
    std::vector<std::string> withPort(std::vector<std::string> rest) {
        std::vector<std::string> args{"--port", std::to_string(port), "--auth",
                                      ts.dir.path + "admin-auth.cfg"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    // Declaration order matters: members are destroyed in reverse, so the console goes before the
    // server it was built on.
    TestServer ts;
    std::uint16_t port = support::freePort();
    std::unique_ptr<OperatorConsole> console;
};

std::map<std::string, std::string> staffFiles() {
    auto files = defaultFiles();
    files["server.cfg"] = "staffFile=staff.cfg\n";
    files["staff.cfg"] = "staff Bob moderator\n";
    return files;
}

// The same fixture with a staff file that makes Bob a moderator; the hash cost is lowered before a
// test sets a password.
class AdminToolWithStaff : public AdminTool {
protected:
    AdminToolWithStaff() : AdminTool(staffFiles()) { ts.server().staff.hashCost = staff::HashCost::fast; }
    // Runs a line directly as the console, past the port and its sign-in. Only the last reply line
    // comes back, or an empty string when there was no reply.
    std::string consoleLine(const std::string& line) {
        std::vector<std::string> reply;
        console->commands().run(line, "console", reply);
        return reply.empty() ? "" : reply.back();
    }
};

}  // namespace

TEST_F(AdminTool, PrintsTheReplyOfOneCommand) {
    ASSERT_TRUE(console->adminPort().isOpen()) << ts.console.text;
    EXPECT_NE(ts.console.text.find("Admin port listening on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    auto player = ts.connect();
    ToolResult r = tool(withPort({"uid"}));
    EXPECT_EQ(r.code, admintool::kExitOk) << r.err;
    EXPECT_EQ(r.out, "2 : \n");
    EXPECT_EQ(r.err, "");

    r = tool(withPort({"ann", ".hello", "all"}));  // words joined; the dot comes back single
    EXPECT_EQ(r.code, admintool::kExitOk) << r.err;
    EXPECT_EQ(r.out, ".hello all\n");
    EXPECT_NE(ts.console.text.find("Operator command from 127.0.0.1:"), std::string::npos);
}

TEST_F(AdminTool, ThePasswordFromTheEnvironmentUnlessAFileIsNamed) {
    ToolResult r = tool({"--port", std::to_string(port), "status"}, "tool pw");
    EXPECT_EQ(r.code, admintool::kExitOk) << r.err;
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the status free to change.
    EXPECT_EQ(r.out.rfind("connections: 0\n", 0), 0u) << r.out;

    r = tool(withPort({"status"}), "wrong, but the file wins");
    EXPECT_EQ(r.code, admintool::kExitOk) << r.err;
}

TEST_F(AdminTool, FailuresSayWhatWentWrong) {
    ToolResult r = tool({"--port", std::to_string(port), "status"}, "not it");
    EXPECT_EQ(r.code, admintool::kExitRefused);
    EXPECT_EQ(r.err, "korvak-admin: 127.0.0.1:" + std::to_string(port) + " refused the password\n");
    EXPECT_EQ(r.out, "");

    // The file can be read but holds no adminPassword line, which counts as wrong usage and not as
    // a refused password.
    ts.dir.write("empty-auth.cfg", "authKey=00\n");
    r = tool({"--auth", ts.dir.path + "empty-auth.cfg", "--port", std::to_string(port), "list"});
    EXPECT_EQ(r.code, admintool::kExitUsage);
    EXPECT_NE(r.err.find("no adminPassword in "), std::string::npos) << r.err;

    console.reset();  // the port closes
    r = tool(withPort({"list"}));
    EXPECT_EQ(r.code, admintool::kExitUnreachable);
    EXPECT_EQ(r.err.rfind("korvak-admin: cannot connect to 127.0.0.1:", 0), 0u) << r.err;

    // In turn: no arguments, port 0, a host name in place of an address, an option without its
    // value, no command words, and a line break inside a word. The console is gone by now, yet
    // each must end as a usage error and not as unreachable.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"--port", "0", "list"}, {"--host", "example.org", "list"},
          {"--auth"}, {"--port", "1", "--auth", "x"}, {"ann", "two\nlines"}}) {
        r = tool(bad, "pw");
        EXPECT_EQ(r.code, admintool::kExitUsage) << testing::PrintToString(bad);
        EXPECT_NE(r.err.find("usage: korvak-admin"), std::string::npos);
    }
}

TEST_F(AdminToolWithStaff, APersonByPasswordAndABotByItsTokenFile) {
    const std::string port_ = std::to_string(port);
    // Staff passwords are tried only in builds with libsodium; the token part below runs in every
    // build.
    if (KORVAK_HAVE_SODIUM) {
        consoleLine("staff password Bob long pass");
        // The hash has to be finished and taken in by a server pass before Bob first signs in with
        // it.
        ts.server().staff.hashes.drain();
        ts.tick();
        ToolResult r = tool({"--port", port_, "--user", "Bob", "lockouts"}, "long pass");
        EXPECT_EQ(r.code, admintool::kExitOk) << r.err;
        EXPECT_EQ(r.out, "no address is locked\n");
        // Without the environment the tool asks.
        admintool::WatchHooks hooks;
        std::string asked;
        // Called on the tool's thread. `asked` is read only after tool() has joined that thread.
        hooks.askPassword = [&](const std::string& prompt, std::string& pw) {
            asked = prompt;
            pw = "long pass";
            return true;
        };
        r = tool({"--port", port_, "--user", "Bob", "ban", "3"}, nullptr, hooks);
        EXPECT_EQ(asked, "password of Bob: ");
        // The sign-in worked and a reply was printed, so the exit code is Ok although the command
        // itself was refused. A wrong password, as in the next run, gives kExitRefused.
        EXPECT_EQ(r.code, admintool::kExitOk);
        EXPECT_EQ(r.out, "refused: the role moderator does not have the word ban\n");
        r = tool({"--port", port_, "--user", "Bob", "list"}, "short");
        EXPECT_EQ(r.code, admintool::kExitRefused);
    }
    // The last reply line is the token itself, and it is written to the file just as the console
    // gave it.
    const std::string token = consoleLine("token add bot helper");
    ts.dir.write("bot.token", token + "\n");
    ToolResult r = tool({"--port", port_, "--token-file", ts.dir.path + "bot.token", "mutes"});
    EXPECT_EQ(r.code, admintool::kExitOk) << r.err;
    EXPECT_EQ(r.out, "nobody is muted\n");
    EXPECT_EQ(tool({"--port", port_, "--token-file", ts.dir.path + "none", "mutes"}).code, admintool::kExitUsage);
    EXPECT_EQ(tool({"--user", "Bob", "--token-file", "x", "mutes"}, "pw").code, admintool::kExitUsage);
}
