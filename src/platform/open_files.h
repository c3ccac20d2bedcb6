// The process's share of open files (descriptors, on Windows handles) as the
// TCP layer needs it: how many connections the system lets it hold, and one
// spare kept back so that a connection arriving when none is left can still
// be taken and closed instead of waiting in the listen queue for ever. One
// implementation per OS (open_files_posix.cpp, open_files_windows.cpp).
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace platform {

// What raiseOpenFileLimit found and did.
struct OpenFileLimit {
    bool limited = false;       // false: no per-process count to run into
    std::uint64_t before = 0;   // soft limit found at start (when limited)
    std::uint64_t now = 0;      // soft limit in force afterwards (when limited)
    std::uint64_t inUse = 0;    // descriptors open at the time of the call
};

// Raises the soft limit on open files to the hard limit (a shell or a
// service manager commonly starts us with 1024, far below what the system
// allows). Never lowers it.
OpenFileLimit raiseOpenFileLimit();

// A descriptor held only so that it can be given up when accept fails for
// lack of descriptors; kInvalidSocket when none could be opened.
SocketHandle openSpareDescriptor();
void closeSpareDescriptor(SocketHandle spare);

// True when a failed accept's error says the process or the system is out
// of descriptors (or of the memory sockets are made of), as opposed to
// nothing pending or a connection that went away before it was taken.
bool isDescriptorShortage(int socketError);

}  // namespace platform
