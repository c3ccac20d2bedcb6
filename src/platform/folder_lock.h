// One server per folder: a lock on a file in it, held for the life of the
// process. It is the system's advisory lock, lifted when the process ends
// however it ends, so a crash leaves nothing to clean up. A live upgrade's
// successor takes over the lock of the process that started it (its copy
// of the open file, found through the environment), so the folder is never
// free while either of them serves.
#pragma once

#include <string>

namespace platform {

enum class FolderLockResult {
    Taken,          // this process holds it (or took it over)
    HeldElsewhere,  // another process holds it
    Failed,         // the file cannot be opened or locked: `error` says why
};

// Locks the file at `path`, creating it if needed. `takingOver`: this
// process was started by an upgrade, whose lock it adopts when the
// environment names one. Taken once per process; the lock is never given
// back before the process ends.
FolderLockResult lockFolder(const std::string& path, bool takingOver, std::string& error);

}  // namespace platform
