// For the Windows tests that run korvakserver.exe itself (under Wine in make
// test-windows): a folder with the sample files and a copy of the binary,
// programs run with their output caught, and an admin-port session.
// Header only, for the Windows tests (files named *_windows.cpp) alone.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_server.h"

namespace support {

// The build's paths are the Linux side's; Wine shows the root as Z:.
inline std::string windowsPath(std::string unixPath) {
    for (char& c : unixPath)
        if (c == '/') c = '\\';
    return "Z:" + unixPath;
}

inline std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// A fresh folder (with a space in its name) holding the sample files and
// korvakserver.exe; removed at the end.
struct ServerFolder {
    explicit ServerFolder(const std::string& tag) {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        static int made = 0;
        path = std::string(tmp) + "korvak " + tag + " " + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++made);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        for (const auto& f : std::filesystem::directory_iterator(windowsPath(KORVAK_DATA_DIR)))
            std::filesystem::copy_file(f.path(), path + "\\" + f.path().filename().string());
        exe = path + "\\korvakserver.exe";
        std::filesystem::copy_file(windowsPath(KORVAK_SERVER_EXE), exe);
    }
    ~ServerFolder() {
        std::error_code ec;
        removeFolder(path, ec);
    }
    void append(const std::string& file, const std::string& text) const {
        std::ofstream(path + "\\" + file, std::ios::binary | std::ios::app) << text;
    }
    std::string read(const std::string& file) const {
        std::ifstream in(path + "\\" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string path, exe;
};

// A program started with its output caught by a thread of its own.
class ChildProcess {
public:
    ChildProcess(const std::string& commandLine, const std::string& dir) : caught_(std::make_shared<Caught>()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = writeEnd;
        si.hStdInput = INVALID_HANDLE_VALUE;
        PROCESS_INFORMATION pi{};
        std::string line = commandLine;
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
            process_ = pi.hProcess;
            CloseHandle(pi.hThread);
        }
        CloseHandle(writeEnd);
        std::shared_ptr<Caught> caught = caught_;
        reader_ = std::thread([caught, readEnd] {
            char buf[4096];
            DWORD n = 0;
            while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) {
                std::lock_guard<std::mutex> lock(caught->m);
                caught->text.append(buf, n);
            }
            CloseHandle(readEnd);
        });
    }
    ~ChildProcess() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
        // The pipe ends once every process holding its write end (a
        // successor too) has gone.
        if (reader_.joinable()) reader_.detach();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    std::string output() const {
        std::lock_guard<std::mutex> lock(caught_->m);
        return caught_->text;
    }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // All it wrote, once it and every process that shares its output
    // (a successor) have ended.
    std::string outputToEnd() {
        if (reader_.joinable()) reader_.join();
        return output();
    }
    // The exit status, or -1 while it still runs after `limit`.
    long waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    struct Caught {
        mutable std::mutex m;
        std::string text;
    };
    std::shared_ptr<Caught> caught_;
    HANDLE process_ = nullptr;
    std::thread reader_;
};

struct Ran {
    long status = -1;
    std::string output;
};

// Runs a command line in `dir` to its end.
inline Ran runToEnd(const std::string& commandLine, const std::string& dir) {
    Ran r;
    ChildProcess p(commandLine, dir);
    r.status = p.waitForExit();
    if (r.status >= 0) r.output = p.outputToEnd();
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
    return r;
}

// A TCP connection to 127.0.0.1:port, waiting calls with a time limit.
class LoopbackConnection {
public:
    explicit LoopbackConnection(unsigned short port) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LoopbackConnection() { closesocket(s_); }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& text) {
        return ::send(s_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
    }
    // Reads until `end` has arrived; what came, or "" at the time limit or
    // the end of the connection.
    std::string readUntil(const std::string& end, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (received_.find(end) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s_, &set);
            timeval t{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000};
            if (select(0, &set, nullptr, nullptr, &t) <= 0) return "";
            char buf[4096];
            int n = recv(s_, buf, sizeof buf, 0);
            if (n <= 0) return "";
            received_.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t at = received_.find(end) + end.size();
        std::string got = received_.substr(0, at);
        received_.erase(0, at);
        return got;
    }
    // The peer has not ended the connection (nothing to read, or bytes).
    bool open() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s_, &set);
        timeval zero{0, 0};
        if (select(0, &set, nullptr, nullptr, &zero) == 0) return true;
        char c;
        return recv(s_, &c, 1, MSG_PEEK) > 0;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
    bool connected_ = false;
    std::string received_;
};

// Whether something accepts connections on 127.0.0.1:port.
inline bool serves(unsigned short port) { return LoopbackConnection(port).connected(); }

// Waits until nothing accepts on the port any more (a successor that was
// told to stop has gone); false at the time limit.
inline bool portFreed(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (serves(port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace support
