#include <windows.h>

#include "platform/secret_prompt.h"

namespace platform {
namespace {

DWORD shown = 0;  // the console's mode before hideTyping

}  // namespace

bool hideTyping() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &shown)) return false;
    return SetConsoleMode(in, shown & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

void showTyping() { SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), shown); }

}  // namespace platform
