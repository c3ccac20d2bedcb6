#include <termios.h>
#include <unistd.h>

#include "platform/secret_prompt.h"

namespace platform {
namespace {

termios shown{};  // the terminal's settings before hideTyping

}  // namespace

bool hideTyping() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &shown) != 0) return false;
    termios quiet = shown;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

void showTyping() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown); }

}  // namespace platform
