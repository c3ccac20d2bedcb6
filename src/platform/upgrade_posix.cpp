/*
 * Starts the program again as a child process and passes it bytes and open descriptors over a Unix
 * socket pair. rememberStart must run before startSuccessor, which refuses while the path is
 * empty; the child reads the number of its end from the environment in inheritedChannel. Both
 * sides then use the channel functions, whose socket calls do not block: when the socket is not
 * ready they wait in waitFor against a deadline. Sockets travel as SCM_RIGHTS messages, and so can
 * a memory file made by bytesDescriptor.
 */
#include "platform/upgrade.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/service_notify.h"
#include "text/decimal.h"

extern char** environ;

namespace platform {
namespace {

// The environment variable that gives a successor its end of the channel.
constexpr const char* kChannelVariable = "KORVAK_UPGRADE_FD";
// Set beside it: the starting process can pass its clients' sockets ahead
// of the state (a successor that knows this says so when it is ready).
constexpr const char* kAheadVariable = "KORVAK_UPGRADE_AHEAD";
// Descriptors sent in one message; the kernel takes at most 253.
constexpr std::size_t kSocketsPerMessage = 200;

// A signal handler may write this type without tearing, and volatile makes takeUpgradeSignal read
// it afresh.
volatile std::sig_atomic_t g_upgrade = 0;
extern "C" void onUpgradeSignal(int) { g_upgrade = 1; }

std::string g_path;
std::vector<std::string> g_args;

// A passed deadline gives 0, so poll looks once without waiting; testing first keeps the unsigned
// subtraction from wrapping. The cap keeps the result within an int: deadline 5000 at time 4200
// gives 800, a deadline ten minutes off gives 60000.
int remainingMs(std::uint64_t deadlineMs) {
    std::uint64_t now = monotonicMs();
    if (now >= deadlineMs) return 0;
    std::uint64_t left = deadlineMs - now;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// Waits until the channel is ready for `events`; false at the deadline.
bool waitFor(int fd, short events, std::uint64_t deadlineMs) {
    for (;;) {
        pollfd p{};
        p.fd = fd;
        p.events = events;
        int n = poll(&p, 1, remainingMs(deadlineMs));
        // An error or a hang-up counts as ready too; the caller's next send or receive then
        // reports it.
        if (n > 0) return true;
        // SA_RESTART does not resume poll, so a signal such as SIGUSR2 ends it here. The time left
        // is worked out again, so signals do not lengthen the wait.
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Joined with the working directory of the moment, so a later chdir does not change which file is
// meant: "bin/server" started in /srv becomes "/srv/bin/server". If the directory cannot be read,
// the path stays relative.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

}  // namespace

bool upgradeSupported() { return true; }

std::string upgradeWouldEndAll() {
    if (getpid() != 1) return "";
    return "this process is PID 1 (a container without an init), and its successor would end with it; "
           "restart the container with the new binary instead";
}
std::string systemName() { return "Linux"; }

void rememberStart(int argc, char** argv) {
    g_args.assign(argv, argv + argc);
    // A path with a slash is the file the operator started; without one
    // the binary was found on PATH, and /proc names the file it found.
    if (argc > 0 && std::strchr(argv[0], '/')) {
        g_path = absolutePath(argv[0]);
        return;
    }
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length comes from n. On failure g_path stays empty
    // and startSuccessor reports it.
    if (n > 0) g_path.assign(buf, static_cast<std::size_t>(n));
}

std::string startPath() { return g_path; }

void installUpgradeSignal() {
    struct sigaction sa {};
    sa.sa_handler = onUpgradeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);
}

// Signals that arrive before this call merge into one true, since the flag holds no count.
bool takeUpgradeSignal() {
    if (!g_upgrade) return false;
    g_upgrade = 0;
    return true;
}

bool startSuccessor(Successor& out, std::string& error) {
    if (g_path.empty()) {
        error = "the path of the binary is not known";
        return false;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::string("no channel: ") + std::strerror(errno);
        return false;
    }
    // The child's end survives exec; ours does not.
    fcntl(fds[1], F_SETFD, 0);
    std::string variable = std::string(kChannelVariable) + "=" + std::to_string(fds[1]);
    std::string ahead = std::string(kAheadVariable) + "=1";
    std::vector<char*> env;
    // Entries of the same name are left out, as they may remain from this process's own start;
    // with two of them the child could read the old number.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kChannelVariable, std::strlen(kChannelVariable)) != 0 &&
            std::strncmp(*e, kAheadVariable, std::strlen(kAheadVariable)) != 0)
            env.push_back(*e);
    // env and argv hold pointers into variable, ahead, g_args and g_path, so these strings must
    // stay alive and unchanged until posix_spawn returns.
    env.push_back(variable.data());
    env.push_back(ahead.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : g_args) argv.push_back(a.data());
    if (argv.empty()) argv.push_back(g_path.data());
    argv.push_back(nullptr);

    // posix_spawn rather than fork: a server holding thousands of
    // connections should not copy its page tables to run exec.
    pid_t pid = -1;
    int rc = posix_spawn(&pid, g_path.c_str(), nullptr, nullptr, argv.data(), env.data());
    // Closed whether or not the start succeeded: while we hold a copy of the child's end, the
    // child's death would not show as the end of the stream on ours.
    close(fds[1]);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        close(fds[0]);
        error = "cannot start " + g_path + ": " + std::strerror(rc);
        return false;
    }
    int flags = fcntl(fds[0], F_GETFL, 0);
    fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    out.pid = pid;
    out.channel = fds[0];
    return true;
}

bool successorEnded(Successor& s, std::string& how) {
    if (s.pid <= 0) {
        how = "was not started";
        return true;
    }
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(s.pid), &status, WNOHANG);
    if (r == 0) return false;
    // A failed waitpid counts as ended, so a caller that polls does not wait forever for a child
    // it cannot see.
    if (r < 0) {
        how = "cannot be watched";
    } else if (WIFEXITED(status)) {
        how = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        how = "was killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        how = "ended";
    }
    // The child has been reaped and the system may give its number to another process, so it must
    // not be waited for or killed again. A further call answers "was not started".
    s.pid = -1;
    return true;
}

void abandonSuccessor(Successor& s) {
    if (s.pid > 0) {
        kill(static_cast<pid_t>(s.pid), SIGKILL);
        // SIGKILL cannot be caught or ignored, so this blocking wait is for a child already on its
        // way out; a signal to us only repeats it.
        while (waitpid(static_cast<pid_t>(s.pid), nullptr, 0) < 0 && errno == EINTR) {
        }
        s.pid = -1;
    }
    releaseSuccessor(s);
}

// May be called twice, as the channel is marked closed. The pid is kept, so successorEnded can
// still watch and reap the child.
void releaseSuccessor(Successor& s) {
    if (s.channel != kInvalidSocket) close(static_cast<int>(s.channel));
    s.channel = kInvalidSocket;
}

bool inheritedSocketsAhead() {
    const char* v = std::getenv(kAheadVariable);
    // Compared before unsetenv, because v points into the environment itself.
    const bool ahead = v && std::strcmp(v, "1") == 0;
    unsetenv(kAheadVariable);
    return ahead;
}

SocketHandle inheritedChannel() {
    const char* v = std::getenv(kChannelVariable);
    if (!v || !*v) return kInvalidSocket;
    int fd = -1;
    const bool number = parseDecimal(std::string_view(v), fd);
    unsetenv(kChannelVariable);
    // Numbers 0 to 2 are the standard streams and cannot be the channel. The fcntl below also
    // fails for a number that is not an open descriptor.
    if (!number || fd < 3 || fd > 1 << 24) return kInvalidSocket;
    // A successor of ours must not inherit it in turn.
    if (fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return kInvalidSocket;
    return fd;
}

// A send may take only part of the data, so the loop goes on from where it stopped. After false,
// part of the data may already be on its way, and the stream cannot be picked up at a message
// boundary. MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
bool channelSend(SocketHandle channel, const std::uint8_t* data, std::size_t size,
                 std::uint64_t deadlineMs) {
    const int fd = static_cast<int>(channel);
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadlineMs))
            continue;
        return false;
    }
    return true;
}

// Splits the list into batches: 450 sockets go as 200, 200 and 50. The caller's descriptors stay
// open here; closing them remains the caller's matter. An empty list sends nothing.
bool channelSendSockets(SocketHandle channel, const std::vector<SocketHandle>& sockets,
                        std::uint64_t deadlineMs) {
    const int fd = static_cast<int>(channel);
    for (std::size_t from = 0; from < sockets.size(); from += kSocketsPerMessage) {
        std::size_t count = sockets.size() - from;
        if (count > kSocketsPerMessage) count = kSocketsPerMessage;
        // One byte of data carries each batch.
        std::uint8_t marker = 'F';
        iovec iov{&marker, 1};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * kSocketsPerMessage), 0);
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        // The buffer has room for a full batch, but the length must match this one, or the kernel
        // would look for more control data after the last descriptor.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * count);
        auto* out = reinterpret_cast<int*>(CMSG_DATA(cm));
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int>(sockets[from + i]);
        for (;;) {
            ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A single byte cannot be sent in part, so the batch has either gone whole or not at
            // all, and a retry does not send descriptors twice.
            if (n == 1) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                waitFor(fd, POLLOUT, deadlineMs))
                continue;
            return false;
        }
    }
    return true;
}

namespace {

// One recvmsg of at most `size` bytes; descriptors that come with them are
// appended. Returns the bytes read, 0 at the end of the stream, -1 when
// nothing came before the deadline or on failure.
ssize_t receiveSome(int fd, std::uint8_t* data, std::size_t size,
                    std::vector<SocketHandle>& sockets, std::uint64_t deadlineMs) {
    for (;;) {
        iovec iov{data, size};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * 253), 0);
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n >= 0) {
            for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
                if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
                // cmsg_len includes the header, so that is taken off first: with 4-byte ints, 200
                // descriptors leave 800 bytes.
                std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const auto* in = reinterpret_cast<const int*>(CMSG_DATA(cm));
                for (std::size_t i = 0; i < count; ++i) {
                    int s = in[i];
                    int flags = fcntl(s, F_GETFL, 0);
                    fcntl(s, F_SETFL, flags | O_NONBLOCK);
                    sockets.push_back(s);
                }
            }
            // Some descriptors did not fit or could not be installed, so the set is incomplete.
            // Those that did arrive are already in sockets and stay there for the caller to close.
            if (msg.msg_flags & MSG_CTRUNC) return -1;
            return n;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, deadlineMs)) continue;
        return -1;
    }
}

}  // namespace

bool channelReceive(SocketHandle channel, std::uint8_t* data, std::size_t size,
                    std::vector<SocketHandle>& sockets, std::uint64_t deadlineMs) {
    while (size > 0) {
        ssize_t n = receiveSome(static_cast<int>(channel), data, size, sockets, deadlineMs);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool channelReceiveSockets(SocketHandle channel, std::size_t count,
                           std::vector<SocketHandle>& sockets, std::uint64_t deadlineMs) {
    // Rounded up to the sender's number of batches: 450 gives 649 / 200 = 3, and 0 gives none.
    // Both sides must use the same batch size, since one marker byte is read for each batch.
    std::size_t messages = (count + kSocketsPerMessage - 1) / kSocketsPerMessage;
    std::size_t before = sockets.size();
    for (std::size_t i = 0; i < messages; ++i) {
        std::uint8_t marker = 0;
        if (!channelReceive(channel, &marker, 1, sockets, deadlineMs) || marker != 'F') return false;
    }
    // Counts only what this call added, as sockets may already hold others.
    return sockets.size() - before == count;
}

// The caller owns the descriptor. Writing leaves its file position at the end, and a copy sent
// over the channel shares that position, which is why readBytesDescriptor reads with pread from
// explicit offsets.
SocketHandle bytesDescriptor(const std::uint8_t* data, std::size_t size) {
#ifdef __linux__
    int fd = memfd_create("korvak-handover", MFD_CLOEXEC);
    if (fd < 0) return kInvalidSocket;
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return kInvalidSocket;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return fd;
#else
    (void)data;
    (void)size;
    return kInvalidSocket;
#endif
}

bool readBytesDescriptor(SocketHandle fd, std::uint64_t size, std::vector<std::uint8_t>& out) {
    // Memory for what the descriptor actually holds, taken at once: growing
    // the buffer piece by piece copied megabytes again while clients wait.
    struct stat st {};
    out.clear();
    // Checked before the resize, so a size larger than the file fails here instead of allocating
    // memory for it.
    if (fstat(static_cast<int>(fd), &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size)
        return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at < out.size()) {
        ssize_t n = pread(static_cast<int>(fd), out.data() + at, out.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file became shorter after fstat; out is emptied so that a failure leaves
        // no partial state behind.
        if (n <= 0) {
            out.clear();
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The reason for a failure is dropped; the caller learns only that there was one.
bool notifyServiceManager(const std::string& line) {
    std::string error;
    return notifyService(line, error);
}

}  // namespace platform
