#include "version/build_version.h"

// KORVAK_VERSION comes from CMake's project version; the commit header is
// written at every build (cmake/build_commit.cmake).
#include "build_commit.h"

#ifndef KORVAK_VERSION
#error "KORVAK_VERSION is set by CMakeLists.txt"
#endif

const std::string& buildVersion() {
    static const std::string version = KORVAK_VERSION;
    return version;
}

const std::string& buildCommit() {
    static const std::string commit = KORVAK_BUILD_COMMIT;
    return commit;
}

std::string versionLine() { return "korvakserver " + buildVersion() + " (" + buildCommit() + ")"; }
