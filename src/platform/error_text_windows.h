// The system's words for a Windows error code, for the Windows files of
// this folder (the POSIX ones have strerror): one reading of
// FormatMessage, and the form most of them tell it in.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace platform {

// What FormatMessage gives for the code, its line end taken off; "" when
// it gives nothing, or more than `most` bytes (a caller's bound as it has
// always had it).
std::string systemMessage(unsigned long code, std::size_t most = std::numeric_limits<std::size_t>::max());

// The message without its full stop, at most 255 bytes; "error N" where
// there is none. The files, the upgrade and the folder's lock say it so.
std::string errorText(unsigned long code);

}  // namespace platform
