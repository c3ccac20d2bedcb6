#include "platform/standard_input.h"

#include <windows.h>

namespace platform {

// Handles are not numbered like descriptors: a missing standard handle
// cannot be taken over by a socket.
void holdStandardStreams() {}

long readStandardInput(char* buffer, std::size_t capacity) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    DWORD want = capacity > 65536 ? 65536 : static_cast<DWORD>(capacity);
    // A console gives what was typed once Enter is pressed; a pipe gives
    // what was written, and fails with ERROR_BROKEN_PIPE once closed.
    if (!ReadFile(in, buffer, want, &got, nullptr)) return 0;
    return static_cast<long>(got);
}

}  // namespace platform
