// A live upgrade on Windows. A process's sockets cannot be inherited
// reliably (a layered provider may stand between a handle and its socket),
// so every socket goes as Winsock describes it for another process: the
// old process calls WSADuplicateSocket for the new one's process id and
// sends the resulting WSAPROTOCOL_INFO, and the new process makes its own
// socket from it. The channel itself is a TCP connection over 127.0.0.1
// whose two ends the old process makes and connects to each other; the new
// process's end reaches it the same way, its WSAPROTOCOL_INFO written into
// an inherited pipe that the environment names.
#include "platform/upgrade.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/error_text_windows.h"
#include "text/decimal.h"

namespace platform {
namespace {

// The environment variable that gives a successor the pipe with its end of
// the channel.
constexpr const char* kPipeVariable = "KORVAK_UPGRADE_PIPE";

std::string g_path;
std::string g_commandLine;
// The successor being started; one at a time.
HANDLE g_child = nullptr;

SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }

bool makeNonWaiting(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Waits until the channel is ready to read or write; false at the deadline.
bool waitFor(SOCKET s, bool forReading, std::uint64_t deadlineMs) {
    std::uint64_t now = monotonicMs();
    if (now >= deadlineMs) return false;
    std::uint64_t left = deadlineMs - now;
    if (left > 60000) left = 60000;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    int n = select(0, forReading ? &set : nullptr, forReading ? nullptr : &set, nullptr, &limit);
    return n > 0;
}

// Two connected TCP sockets over 127.0.0.1. The listener lives only while
// they are made, and a connection from anyone else in that moment is
// turned away by its port.
bool socketPair(SOCKET& ours, SOCKET& theirs, std::string& error) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    ours = theirs = INVALID_SOCKET;
    SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "no channel: " + errorText(static_cast<DWORD>(WSAGetLastError()));
        if (listener != INVALID_SOCKET) closesocket(listener);
        return false;
    }
    theirs = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (theirs == INVALID_SOCKET || connect(theirs, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "no channel: " + errorText(static_cast<DWORD>(WSAGetLastError()));
        closesocket(listener);
        if (theirs != INVALID_SOCKET) closesocket(theirs);
        return false;
    }
    sockaddr_in mine{};
    int mineLen = sizeof mine;
    getsockname(theirs, reinterpret_cast<sockaddr*>(&mine), &mineLen);
    for (int tries = 0; tries < 8 && ours == INVALID_SOCKET; ++tries) {
        sockaddr_in peer{};
        int peerLen = sizeof peer;
        SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (s == INVALID_SOCKET) break;
        if (peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            ours = s;
        else
            closesocket(s);
    }
    closesocket(listener);
    if (ours == INVALID_SOCKET) {
        error = "no channel: the connection over 127.0.0.1 was not made";
        closesocket(theirs);
        return false;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(ours), HANDLE_FLAG_INHERIT, 0);
    return true;
}

// A socket of this process described for `pid`.
bool describeFor(SOCKET s, DWORD pid, WSAPROTOCOL_INFOW& info) {
    return WSADuplicateSocketW(s, pid, &info) == 0;
}

SOCKET fromDescription(WSAPROTOCOL_INFOW& info) {
    SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET) makeNonWaiting(s);
    return s;
}

}  // namespace

bool upgradeSupported() { return true; }
std::string upgradeWouldEndAll() { return ""; }
std::string systemName() { return "Windows"; }

void rememberStart(int, char**) {
    // The binary's path as loaded: an operator who renames the running
    // file to put the new one in its place finds the new one started.
    char buf[32768];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n > 0 && n < sizeof buf) g_path.assign(buf, n);
    // The command line as given, passed on unchanged.
    g_commandLine = GetCommandLineA();
}

std::string startPath() { return g_path; }

// No signals here: the upgrade is asked for at the console or the admin
// port.
void installUpgradeSignal() {}
bool takeUpgradeSignal() { return false; }

bool startSuccessor(Successor& out, std::string& error) {
    if (g_path.empty()) {
        error = "the path of the binary is not known";
        return false;
    }
    SOCKET ours = INVALID_SOCKET, theirs = INVALID_SOCKET;
    if (!socketPair(ours, theirs, error)) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE pipeRead = nullptr, pipeWrite = nullptr;
    if (!CreatePipe(&pipeRead, &pipeWrite, &inheritable, sizeof(WSAPROTOCOL_INFOW) * 2)) {
        error = "no pipe: " + errorText(GetLastError());
        closesocket(ours);
        closesocket(theirs);
        return false;
    }
    SetHandleInformation(pipeWrite, HANDLE_FLAG_INHERIT, 0);

    // Only the pipe and the standard handles go to the child (the console
    // lines go where ours go); none of our sockets do.
    STARTUPINFOEXA si{};
    si.StartupInfo.cb = sizeof si;
    HANDLE inherit[4] = {pipeRead};
    DWORD inheritCount = 1;
    HANDLE std[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE)};
    bool haveStd = false;
    for (HANDLE h : std) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
        if (SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            bool listed = false;
            for (DWORD i = 0; i < inheritCount; ++i) listed = listed || inherit[i] == h;
            if (!listed) inherit[inheritCount++] = h;
            haveStd = true;
        }
    }
    if (haveStd) {
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = std[0];
        si.StartupInfo.hStdOutput = std[1];
        si.StartupInfo.hStdError = std[2];
    }
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::string attrBytes(attrSize, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBytes.data());
    bool listed = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                            inheritCount * sizeof(HANDLE), nullptr, nullptr);
    si.lpAttributeList = listed ? attrs : nullptr;

    // The variable is ours only while the child is made.
    std::string pipeValue = std::to_string(reinterpret_cast<std::uintptr_t>(pipeRead));
    SetEnvironmentVariableA(kPipeVariable, pipeValue.c_str());
    std::string command = g_commandLine;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessA(g_path.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                  nullptr, &si.StartupInfo, &pi);
    DWORD startError = GetLastError();
    SetEnvironmentVariableA(kPipeVariable, nullptr);
    if (listed) DeleteProcThreadAttributeList(attrs);
    CloseHandle(pipeRead);
    if (!started) {
        error = "cannot start " + g_path + ": " + errorText(startError);
        CloseHandle(pipeWrite);
        closesocket(ours);
        closesocket(theirs);
        return false;
    }
    // The child's end, described for it, waits in the pipe when it starts.
    WSAPROTOCOL_INFOW info{};
    DWORD written = 0;
    bool handed = describeFor(theirs, pi.dwProcessId, info) &&
                  WriteFile(pipeWrite, &info, sizeof info, &written, nullptr) && written == sizeof info;
    if (!handed) error = "cannot pass the channel: " + errorText(static_cast<DWORD>(WSAGetLastError()));
    CloseHandle(pipeWrite);
    closesocket(theirs);
    if (!handed) {
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        closesocket(ours);
        return false;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    makeNonWaiting(ours);
    g_child = pi.hProcess;
    out.pid = static_cast<std::intptr_t>(pi.dwProcessId);
    out.channel = static_cast<SocketHandle>(ours);
    return true;
}

bool successorEnded(Successor& s, std::string& how) {
    if (s.pid <= 0 || !g_child) {
        how = "was not started";
        return true;
    }
    if (WaitForSingleObject(g_child, 0) == WAIT_TIMEOUT) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(g_child, &code)) {
        how = "cannot be watched";
    } else if (code >= 0xC0000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        how = std::string("crashed (") + hex + ")";
    } else {
        how = "exited with status " + std::to_string(code);
    }
    CloseHandle(g_child);
    g_child = nullptr;
    s.pid = -1;
    return true;
}

void abandonSuccessor(Successor& s) {
    if (s.pid > 0 && g_child) {
        TerminateProcess(g_child, 1);
        WaitForSingleObject(g_child, 5000);
        CloseHandle(g_child);
        g_child = nullptr;
        s.pid = -1;
    }
    releaseSuccessor(s);
}

void releaseSuccessor(Successor& s) {
    if (s.channel != kInvalidSocket) closesocket(raw(s.channel));
    s.channel = kInvalidSocket;
    // The successor runs on; its handle is not needed any more.
    if (g_child && s.pid > 0) {
        CloseHandle(g_child);
        g_child = nullptr;
    }
}

SocketHandle inheritedChannel() {
    char value[32];
    DWORD n = GetEnvironmentVariableA(kPipeVariable, value, sizeof value);
    if (n == 0 || n >= sizeof value) return kInvalidSocket;
    // A successor of ours must not find it.
    SetEnvironmentVariableA(kPipeVariable, nullptr);
    unsigned long long handle = 0;
    if (!parseDecimal(std::string_view(value, n), handle) || handle == 0) return kInvalidSocket;
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    WSAPROTOCOL_INFOW info{};
    DWORD got = 0;
    bool read = ReadFile(pipe, &info, sizeof info, &got, nullptr) && got == sizeof info;
    CloseHandle(pipe);
    if (!read) return kInvalidSocket;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return kInvalidSocket;
    SOCKET s = fromDescription(info);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

// The sockets travel with the state here: a successor never takes them ahead.
bool inheritedSocketsAhead() { return false; }

bool channelSend(SocketHandle channel, const std::uint8_t* data, std::size_t size,
                 std::uint64_t deadlineMs) {
    const SOCKET s = raw(channel);
    while (size > 0) {
        int piece = size > (1u << 20) ? 1 << 20 : static_cast<int>(size);
        int n = send(s, reinterpret_cast<const char*>(data), piece, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && waitFor(s, false, deadlineMs))
            continue;
        return false;
    }
    return true;
}

bool channelSendSockets(SocketHandle channel, const std::vector<SocketHandle>& sockets,
                        std::uint64_t deadlineMs) {
    // The channel's peer is the successor being started.
    DWORD pid = g_child ? GetProcessId(g_child) : 0;
    if (pid == 0) return false;
    for (SocketHandle sock : sockets) {
        WSAPROTOCOL_INFOW info{};
        if (!describeFor(raw(sock), pid, info)) return false;
        if (!channelSend(channel, reinterpret_cast<const std::uint8_t*>(&info), sizeof info, deadlineMs))
            return false;
    }
    return true;
}

bool channelReceive(SocketHandle channel, std::uint8_t* data, std::size_t size,
                    std::vector<SocketHandle>&, std::uint64_t deadlineMs) {
    const SOCKET s = raw(channel);
    while (size > 0) {
        int piece = size > (1u << 20) ? 1 << 20 : static_cast<int>(size);
        int n = recv(s, reinterpret_cast<char*>(data), piece, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && waitFor(s, true, deadlineMs))
            continue;
        return false;  // the end of the stream, a failure or the deadline
    }
    return true;
}

bool channelReceiveSockets(SocketHandle channel, std::size_t count,
                           std::vector<SocketHandle>& sockets, std::uint64_t deadlineMs) {
    std::vector<SocketHandle> none;
    for (std::size_t i = 0; i < count; ++i) {
        WSAPROTOCOL_INFOW info{};
        if (!channelReceive(channel, reinterpret_cast<std::uint8_t*>(&info), sizeof info, none, deadlineMs))
            return false;
        SOCKET s = fromDescription(info);
        if (s == INVALID_SOCKET) return false;
        sockets.push_back(static_cast<SocketHandle>(s));
    }
    return true;
}

// No memory file that travels as a socket description: the state goes
// through the channel.
SocketHandle bytesDescriptor(const std::uint8_t*, std::size_t) { return kInvalidSocket; }
bool readBytesDescriptor(SocketHandle, std::uint64_t, std::vector<std::uint8_t>&) { return false; }

// A service's supervisor follows the successor by itself (it is started in
// the supervisor's job), so there is nothing to tell.
bool notifyServiceManager(const std::string&) { return true; }

}  // namespace platform
