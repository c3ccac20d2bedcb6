// The process's standard input as raw bytes, for the console's reader
// thread: a call waits until bytes come, so the game loop never calls it.
#pragma once

#include <cstddef>

namespace platform {

// Gives a standard stream the process was started without (a closed
// descriptor 0, 1 or 2) the null device, before anything else is opened:
// otherwise the first socket or file would get that number, and console
// lines would go to it and the console reader would read from it.
void holdStandardStreams();

// > 0: bytes read into buffer. 0: the input has ended (end of file, a
// closed pipe, /dev/null under a service manager, an error). < 0: nothing
// can be read now but later may be (a background job on a terminal); the
// caller tries again after a while.
long readStandardInput(char* buffer, std::size_t capacity);

}  // namespace platform
