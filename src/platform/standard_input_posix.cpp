#include "platform/standard_input.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

void holdStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open() takes the lowest free number, which is this one.
        int opened = open("/dev/null", O_RDWR);
        if (opened > 2) close(opened);
    }
}

long readStandardInput(char* buffer, std::size_t capacity) {
    // A server started in the background of a shell would be stopped,
    // game and all, by its first read of the terminal; ignored, the read
    // fails with EIO instead and is tried again once it is in front.
    static const bool ignoring = std::signal(SIGTTIN, SIG_IGN) != SIG_ERR;
    (void)ignoring;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, capacity);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EIO || errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        return 0;
    }
}

}  // namespace platform
