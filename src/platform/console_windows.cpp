#include "platform/console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

void StdoutConsole::write(std::string_view bytes) {
    // The C runtime's text mode would turn every "\n" into "\r\n" on the
    // way out; the bytes are to go out as written, redirected or not.
    static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
    (void)binary;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace platform
