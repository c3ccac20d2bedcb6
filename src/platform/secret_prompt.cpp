// The same on every OS; the echo is the OS's (secret_prompt_posix.cpp,
// secret_prompt_windows.cpp).
#include "platform/secret_prompt.h"

#include <cstdio>

namespace platform {

bool readSecretLine(const std::string& prompt, std::string& out) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    const bool hidden = hideTyping();
    out.clear();
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n') break;
        out += static_cast<char>(c);
    }
    if (hidden) {
        showTyping();
        std::fputs("\n", stderr);  // the line end the terminal did not show
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return any;
}

}  // namespace platform
