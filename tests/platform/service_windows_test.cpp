// korvakserver.exe as a service of the system's service manager (Wine's
// under make test-windows): installed from a folder, started, serving on
// port 25252, stopped cleanly, removed. The server listens on the fixed
// port, so these run only where the port is theirs: make test-windows runs
// them as a test of their own under the port's lock (KORVAK_PORT_25252).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The build's paths are the Linux side's; Wine shows the root as Z:.
std::string windowsPath(std::string unixPath) {
    for (char& c : unixPath)
        if (c == '/') c = '\\';
    return "Z:" + unixPath;
}

struct Ran {
    DWORD status = 1;
    std::string output;
};

// Runs a command line in `dir` and returns its exit status and output.
Ran run(const std::string& commandLine, const std::string& dir) {
    Ran r;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return r;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        r.output = "cannot start: " + commandLine;
        return r;
    }
    CloseHandle(writeEnd);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.output.append(buf, n);
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &r.status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
    return r;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

class WindowsService : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KORVAK_PORT_25252"))
            GTEST_SKIP() << "needs port 25252 to itself (make test-windows runs it under the port's lock)";
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        // A space in the folder and in the name: both must survive the
        // service manager's command line.
        folder = std::string(tmp) + "korvak service " + std::to_string(GetCurrentProcessId());
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& f : fs::directory_iterator(windowsPath(KORVAK_DATA_DIR)))
            fs::copy_file(f.path(), folder + "\\" + f.path().filename().string());
        exe = folder + "\\korvakserver.exe";
        fs::copy_file(windowsPath(KORVAK_SERVER_EXE), exe);
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        if (manager) {
            run(inQuotes(exe) + " --uninstall-service --name " + inQuotes(name), folder);
            CloseServiceHandle(manager);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    Ran server(const std::string& args) { return run(inQuotes(exe) + " " + args, folder); }

    // Installs it as the operator would, then makes it start on demand
    // only: Wine starts automatic services whenever its prefix starts, and
    // one left behind by a test that failed must not take the port later.
    Ran install(const std::string& dir) {
        Ran r = run(inQuotes(exe) + " --install-service --name " + inQuotes(name), dir);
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
    std::string read(const std::string& file) {
        std::ifstream in(folder + "\\" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool serves() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(25252);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        closesocket(s);
        return ok;
    }

    std::string folder, exe;
    std::string name = "Korvak Test " + std::to_string(GetCurrentProcessId());
    SC_HANDLE manager = nullptr;
};

TEST_F(WindowsService, InstalledFromItsFolderItServesStopsCleanlyAndIsRemoved) {
    Ran installed = install(folder);
    EXPECT_EQ(installed.status, 0u) << installed.output;
    EXPECT_EQ(installed.output.find("Installed service " + inQuotes(name) + ": starts at boot"), 0u)
        << installed.output;
    EXPECT_NE(installed.output.find(", in " + folder + "; start it now with: net start " + inQuotes(name)),
              std::string::npos)
        << installed.output;
    Ran again = server("--install-service --name " + inQuotes(name));
    EXPECT_EQ(again.status, 1u);
    EXPECT_EQ(again.output, "Service " + inQuotes(name) + " is already installed; remove it first with "
                            "--uninstall-service --name " + inQuotes(name));

    Ran netStart = run("net start " + inQuotes(name), folder);
    ASSERT_TRUE(waitFor(SERVICE_RUNNING)) << netStart.output << read("console.log");
    EXPECT_TRUE(serves());
    // The console is the file: each line stamped in UTC.
    std::string log = read("console.log");
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dZ "
                                                  "Korvakserver starting\\.\\.\\.\n")))
        << log;

    Ran netStop = run("net stop " + inQuotes(name), folder);
    ASSERT_TRUE(waitFor(SERVICE_STOPPED, seconds(30))) << netStop.output;
    SERVICE_STATUS st = status();
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    // The clean stop's work: the chat log was flushed, and nothing serves.
    EXPECT_TRUE(fs::exists(folder + "\\chat.log"));
    EXPECT_FALSE(serves());

    Ran removed = server("--uninstall-service --name " + inQuotes(name));
    EXPECT_EQ(removed.status, 0u);
    EXPECT_EQ(removed.output, "Uninstalled service " + inQuotes(name));
    Ran missing = server("--uninstall-service --name " + inQuotes(name));
    EXPECT_EQ(missing.status, 1u);
    EXPECT_EQ(missing.output, "Service " + inQuotes(name) + " is not installed");
}

TEST_F(WindowsService, AStopWhileTheFilesLoadAndAStartFromAConsoleEndCleanly) {
    // Enough records that loading them takes a while.
    {
        std::ofstream records(folder + "\\players.txt", std::ios::binary);
        for (int i = 0; i < 200000; ++i) records << "player" << i << "\t5\t\n";
    }
    ASSERT_EQ(install(folder).status, 0u);
    ASSERT_TRUE(start());
    EXPECT_TRUE(control(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(waitFor(SERVICE_STOPPED, seconds(60))) << read("console.log");
    EXPECT_EQ(status().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << read("console.log");
    EXPECT_NE(read("console.log").find("Korvakserver starting..."), std::string::npos);

    Ran console = server("--service " + inQuotes(folder));
    EXPECT_EQ(console.status, 2u);
    EXPECT_EQ(console.output, "--service is how the service manager starts the server; "
                              "install the service with --install-service");
}

TEST_F(WindowsService, AFolderThatIsGoneStopsTheServiceWithTheSystemsReason) {
    // Installed from a folder of its own, which then goes; the binary stays.
    std::string gone = folder + "\\gone";
    fs::create_directories(gone);
    Ran installed = install(gone);
    ASSERT_EQ(installed.status, 0u) << installed.output;
    fs::remove_all(gone);
    start();
    ASSERT_TRUE(waitFor(SERVICE_STOPPED));
    DWORD code = status().dwWin32ExitCode;
    EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
    EXPECT_FALSE(serves());
}

}  // namespace
