// The process's standard input as raw bytes, for the console's reader
// thread: a call waits until bytes come, so the game loop never calls it.
#pragma once

#include <cstddef>

namespace platform {

// > 0: bytes read into buffer. 0: the input has ended (end of file, a
// closed pipe, /dev/null under a service manager, an error). < 0: nothing
// can be read now but later may be (a background job on a terminal); the
// caller tries again after a while.
long readStandardInput(char* buffer, std::size_t capacity);

}  // namespace platform
