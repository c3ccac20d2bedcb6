// flock() on the file: the lock belongs to the open file, which a
// successor inherits across posix_spawn (the descriptor is left open over
// exec on purpose), so the lock outlives the old process as long as the
// new one runs.
#include "platform/folder_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/decimal.h"

namespace platform {
namespace {

// Names the locked descriptor for a successor.
constexpr const char* kLockVariable = "KORVAK_FOLDER_LOCK_FD";

// The inherited descriptor when it is the lock on `path`, else -1.
int inheritedLock(const std::string& path) {
    const char* v = std::getenv(kLockVariable);
    int fd = -1;
    if (!v || !parseDecimal(std::string_view(v), fd) || fd < 0 || fd > 1 << 24) return -1;
    struct stat held {}, named {};
    if (fstat(static_cast<int>(fd), &held) != 0 || stat(path.c_str(), &named) != 0) return -1;
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return -1;
    // Already ours through the shared open file; asking again confirms it.
    if (flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) != 0) return -1;
    return static_cast<int>(fd);
}

}  // namespace

FolderLockResult lockFolder(const std::string& path, bool takingOver, std::string& error) {
    int fd = takingOver ? inheritedLock(path) : -1;
    if (fd < 0) {
        // No O_CLOEXEC: an upgrade's successor must inherit it.
        fd = open(path.c_str(), O_RDWR | O_CREAT, 0640);
        if (fd < 0) {
            error = std::strerror(errno);
            return FolderLockResult::Failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            close(fd);
            if (why == EWOULDBLOCK) return FolderLockResult::HeldElsewhere;
            error = std::strerror(why);
            return FolderLockResult::Failed;
        }
    }
    setenv(kLockVariable, std::to_string(fd).c_str(), 1);
    return FolderLockResult::Taken;
}

}  // namespace platform
