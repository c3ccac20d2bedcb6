#include <windows.h>

#include "platform/console.h"

namespace platform {

void writeStandardOutput(std::string_view bytes) {
    // The handle itself: no C runtime text mode turning "\n" into "\r\n",
    // redirected or not, and no C runtime lock held while a console in
    // selection mode holds the write up.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
        DWORD n = 0;
        if (!WriteFile(out, bytes.data(), want, &n, nullptr) || n == 0) return;
        bytes.remove_prefix(n);
    }
}

}  // namespace platform
