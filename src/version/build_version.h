// Which build of the server this is: the version of the project
// (CMakeLists.txt) and the commit it was built from, for --version, the
// start line, the console's status, status.json and the metrics.
#pragma once

#include <string>

const std::string& buildVersion();  // "1.0.0"
const std::string& buildCommit();   // "0123456789ab", "0123456789ab-dirty" or "unknown"
// "korvakserver 1.0.0 (0123456789ab)"
std::string versionLine();
