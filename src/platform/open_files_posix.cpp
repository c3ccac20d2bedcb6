/*
 * Raises the soft open-file limit to a finite hard limit, opens /dev/null as the spare descriptor,
 * and sorts accept errors into shortages and others.
 */
#include "platform/open_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

OpenFileLimit raiseOpenFileLimit() {
    OpenFileLimit r;
    // The lowest free descriptor number: descriptors are handed out lowest
    // first, so at start it is the number already open.
    int probe = dup(0);
    if (probe < 0) probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        r.inUse = static_cast<std::uint64_t>(probe);
        close(probe);
    }
    rlimit lim{};
    // An unreadable or infinite soft limit returns with limited still false, though inUse is
    // already filled in.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return r;
    r.limited = true;
    r.before = static_cast<std::uint64_t>(lim.rlim_cur);
    r.now = r.before;
    // With soft 1024 and hard 4096, now becomes 4096; if setrlimit refuses, it stays 1024, as it
    // does under an infinite hard limit.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max > lim.rlim_cur) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r.now = static_cast<std::uint64_t>(lim.rlim_max);
    }
    return r;
}

SocketHandle openSpareDescriptor() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd < 0 ? kInvalidSocket : fd;
}

void closeSpareDescriptor(SocketHandle spare) {
    if (spare != kInvalidSocket) close(static_cast<int>(spare));
}

bool isDescriptorShortage(int socketError) {
    // EMFILE is this process's limit, ENFILE the whole system's.
    return socketError == EMFILE || socketError == ENFILE || socketError == ENOBUFS ||
           socketError == ENOMEM;
}

}  // namespace platform
