#include "platform/console.h"

#include <cstdio>

namespace platform {

void StdoutConsole::write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace platform
