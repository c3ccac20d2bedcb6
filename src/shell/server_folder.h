// The folder a server serves from or a check reads: --folder's, or the
// working directory; and the one server it may have.
#pragma once

#include <string>

namespace platform { class Console; }

struct ServerFolder {
    std::string path;   // as runServer takes it: "" (the working directory) or ending in a separator
    std::string shown;  // its full path, for the operator
    std::string error;  // not empty: it cannot be used (one line)
};

// `given`: --folder's value, "" for the working directory. A folder that is
// missing or is not a folder is an error.
ServerFolder resolveFolder(const std::string& given);

// The file in the folder whose lock says a server runs there.
constexpr const char* kFolderLockFile = "korvakserver.lock";

// Takes the folder's lock (see platform/folder_lock.h); `takingOver`: this
// process was started by a live upgrade, and takes its predecessor's. False
// after one console line when another server holds it or it cannot be had.
bool lockServerFolder(const std::string& folder, bool takingOver, platform::Console& console);
