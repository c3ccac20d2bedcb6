// korvakserver.exe as a service of the system's service manager (Wine's
// under make test-windows): installed from a folder, started, serving on
// port 25252, stopped cleanly, removed. The server listens on the fixed
// port, so these run only where the port is theirs: make test-windows runs
// them as a test of their own under the port's lock (KORVAK_PORT_25252).
#include <gtest/gtest.h>

#include <regex>

#include "support/windows_process.h"

namespace {

using namespace std::chrono;
using namespace support;

class WindowsService : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KORVAK_PORT_25252"))
            GTEST_SKIP() << "needs port 25252 to itself (make test-windows runs it under the port's lock)";
        folder = std::make_unique<ServerFolder>("service");
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        if (manager) {
            server("--uninstall-service --name " + inQuotes(name));
            CloseServiceHandle(manager);
        }
    }

    Ran server(const std::string& args, const std::string& dir = "") {
        return runToEnd(inQuotes(folder->exe) + " " + args, dir.empty() ? folder->path : dir);
    }
    // Installs it as the operator would, then makes it start on demand
    // only: Wine starts automatic services whenever its prefix starts, and
    // one left behind by a test that failed must not take the port later.
    Ran install(const std::string& dir = "") {
        Ran r = server("--install-service --name " + inQuotes(name), dir);
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_CHANGE_CONFIG);
        if (s) {
            ChangeServiceConfigA(s, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            CloseServiceHandle(s);
        }
        return r;
    }
    SERVICE_STATUS status() {
        SERVICE_STATUS st{};
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
        if (s) {
            QueryServiceStatus(s, &st);
            CloseServiceHandle(s);
        }
        return st;
    }
    bool waitFor(DWORD state, seconds limit = seconds(30)) {
        auto deadline = steady_clock::now() + limit;
        while (steady_clock::now() < deadline) {
            if (status().dwCurrentState == state) return true;
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }
    bool start() {
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_START);
        bool ok = s && StartServiceA(s, 0, nullptr);
        if (s) CloseServiceHandle(s);
        return ok;
    }
    bool control(DWORD code) {
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_STOP);
        SERVICE_STATUS st{};
        bool ok = s && ControlService(s, code, &st);
        if (s) CloseServiceHandle(s);
        return ok;
    }

    std::unique_ptr<ServerFolder> folder;
    // A space in the name as in the folder's: both must survive the
    // service manager's command line.
    std::string name = "Korvak Test " + std::to_string(GetCurrentProcessId());
    SC_HANDLE manager = nullptr;
};

TEST_F(WindowsService, InstalledFromItsFolderItServesStopsCleanlyAndIsRemoved) {
    Ran installed = install();
    EXPECT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(installed.output.find("Installed service " + inQuotes(name) + ": starts at boot"), 0u)
        << installed.output;
    EXPECT_NE(installed.output.find(", in " + folder->path + "; start it now with: net start " + inQuotes(name)),
              std::string::npos)
        << installed.output;
    Ran again = server("--install-service --name " + inQuotes(name));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, "Service " + inQuotes(name) + " is already installed; remove it first with "
                            "--uninstall-service --name " + inQuotes(name));

    Ran netStart = runToEnd("net start " + inQuotes(name), folder->path);
    ASSERT_TRUE(waitFor(SERVICE_RUNNING)) << netStart.output << folder->read("console.log");
    EXPECT_TRUE(serves(25252));
    // The console is the file: each line stamped in UTC.
    std::string log = folder->read("console.log");
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dZ "
                                                  "Korvakserver starting\\.\\.\\. version ")))
        << log;

    Ran netStop = runToEnd("net stop " + inQuotes(name), folder->path);
    ASSERT_TRUE(waitFor(SERVICE_STOPPED)) << netStop.output;
    EXPECT_EQ(status().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    // The clean stop's work: the chat log was flushed, and nothing serves.
    EXPECT_TRUE(std::filesystem::exists(folder->path + "\\chat.log"));
    EXPECT_FALSE(serves(25252));

    Ran removed = server("--uninstall-service --name " + inQuotes(name));
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.output, "Uninstalled service " + inQuotes(name));
    Ran missing = server("--uninstall-service --name " + inQuotes(name));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "Service " + inQuotes(name) + " is not installed");
}

TEST_F(WindowsService, AStopWhileTheFilesLoadAndAStartFromAConsoleEndCleanly) {
    // Enough records that loading them takes a while.
    {
        std::string records;
        for (int i = 0; i < 200000; ++i) records += "player" + std::to_string(i) + "\t5\t\n";
        folder->append("players.txt", records);
    }
    ASSERT_EQ(install().status, 0);
    ASSERT_TRUE(start());
    EXPECT_TRUE(control(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(waitFor(SERVICE_STOPPED, seconds(60))) << folder->read("console.log");
    EXPECT_EQ(status().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << folder->read("console.log");
    EXPECT_NE(folder->read("console.log").find("Korvakserver starting..."), std::string::npos);

    Ran console = server("--service " + inQuotes(folder->path));
    EXPECT_EQ(console.status, 2);
    EXPECT_EQ(console.output, "--service is how the service manager starts the server; "
                              "install the service with --install-service");
}

TEST_F(WindowsService, AFolderThatIsGoneStopsTheServiceWithTheSystemsReason) {
    // Installed from a folder of its own, which then goes; the binary stays.
    std::string gone = folder->path + "\\gone";
    std::filesystem::create_directories(gone);
    Ran installed = install(gone);
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::filesystem::remove_all(gone);
    start();
    ASSERT_TRUE(waitFor(SERVICE_STOPPED));
    DWORD code = status().dwWin32ExitCode;
    EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
    EXPECT_FALSE(serves(25252));
}

TEST_F(WindowsService, TheServiceRunsOnAcrossALiveUpgradeAndItsStopReachesTheNewProcess) {
    folder->append("auth.cfg", "adminPassword=upgrade pw\n");
    folder->append("server.cfg", "adminPort=25253\n");
    ASSERT_EQ(install().status, 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitFor(SERVICE_RUNNING)) << folder->read("console.log");
    LoopbackConnection player(25252), admin(25253);
    ASSERT_TRUE(player.connected() && admin.connected());
    admin.send("upgrade pw\n");
    ASSERT_EQ(admin.readUntil("ok\n"), "ok\n");
    admin.send("upgrade\n");
    EXPECT_NE(admin.readUntil(".\n").find("Upgrade: started "), std::string::npos);

    auto deadline = steady_clock::now() + seconds(20);
    while (folder->read("console.log").find("Took over 1 connections") == std::string::npos &&
           steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(100));
    std::string log = folder->read("console.log");
    ASSERT_NE(log.find("has taken over 1 connections; the handover took "), std::string::npos) << log;
    ASSERT_NE(log.find("Took over 1 connections"), std::string::npos) << log;
    // The old process is gone; the service is not, and the new process
    // answers on the carried admin session and holds the player's connection.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    admin.send("list\n");
    EXPECT_NE(admin.readUntil(".\n").find("1 connection"), std::string::npos);
    EXPECT_TRUE(player.open());

    ASSERT_TRUE(control(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(waitFor(SERVICE_STOPPED)) << folder->read("console.log");
    EXPECT_EQ(status().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << folder->read("console.log");
    EXPECT_FALSE(serves(25252));
}

}  // namespace
