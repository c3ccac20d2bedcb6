#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

void writeStandardOutput(std::string_view bytes) {
    // Straight to the descriptor, past stdio: a write held up here must not
    // hold stdio's lock, which the process's exit takes to flush.
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to tell of it
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace platform
