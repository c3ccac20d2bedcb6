// The check an operator runs before a restart (--check): every file a start
// of the server reads, read as the start reads it, each problem one line
// with the file and the line. It opens no port and writes nothing: the
// server is never built.
#pragma once

#include <string>

namespace platform {
class Console;
class Files;
}

// Checks the installation in `folder` ("" = the working directory, else
// ending in a separator); `shownFolder` names it in the last line. Writes
// one line per problem or warning, then that last line, to `out`. Returns
// the exit status: 0 when nothing is wrong (warnings allowed), 1 otherwise.
int checkInstallation(platform::Files& files, const std::string& folder, const std::string& shownFolder,
                      platform::Console& out);
