/*
 * Fetches the system's text for an error code, strips its line end, and for errorText the full
 * stop too, falling back to the number.
 */
#include "platform/error_text_windows.h"

#include <windows.h>

namespace platform {

std::string systemMessage(unsigned long code, std::size_t most) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0,
                                   nullptr);
    std::string out;
    // Text longer than `most` is dropped whole, not cut, so errorText then gives "error N".
    if (n > 0 && text && n <= most) out.assign(text, n);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

std::string errorText(unsigned long code) {
    std::string text = systemMessage(code, 255);
    // Code 5, "Access is denied.", becomes "Access is denied".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return text;
}

}  // namespace platform
