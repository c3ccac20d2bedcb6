#include "shell/server_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/folder_lock.h"

namespace {

// The folder's full path as the operator knows it, without a separator at
// its end; as given where the system cannot say.
std::string fullPath(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path p = folder.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(folder, ec);
    if (ec) return folder.empty() ? "." : folder;
    p = p.lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') && text[text.size() - 2] != ':')
        text.pop_back();
    return text;
}

}  // namespace

ServerFolder resolveFolder(const std::string& given) {
    ServerFolder f;
    f.shown = fullPath(given);
    if (given.empty()) return f;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(given, ec);
    if (!std::filesystem::exists(status))
        f.error = "the folder " + f.shown + " does not exist";
    else if (!std::filesystem::is_directory(status))
        f.error = f.shown + " is not a folder";
    // Absolute: an upgrade's successor is started with the same words in
    // the same working directory, and reads the same folder.
    f.path = platform::asFolder(f.shown);
    return f;
}

bool lockServerFolder(const std::string& folder, bool takingOver, platform::Console& console) {
    std::string error;
    switch (platform::lockFolder(platform::pathIn(folder, kFolderLockFile), takingOver, error)) {
        case platform::FolderLockResult::Taken:
            return true;
        case platform::FolderLockResult::HeldElsewhere:
            console.write("Another server runs in " + fullPath(folder) + " (it holds " + kFolderLockFile +
                          "); this one does not start\n");
            return false;
        case platform::FolderLockResult::Failed:
            console.write("Cannot lock " + std::string(kFolderLockFile) + " in " + fullPath(folder) + ": " + error +
                          "; the server does not start without it\n");
            return false;
    }
    return false;
}
