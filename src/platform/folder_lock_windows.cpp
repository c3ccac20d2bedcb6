// The file held open without sharing its writing: no other process can
// open it to write while this handle lives. A successor duplicates the
// handle from the process that started it (named, with the handle, in the
// environment), so the file stays held once the old process has gone.
#include "platform/folder_lock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/error_text_windows.h"

namespace platform {
namespace {

// "PID:HANDLE" of the process holding the lock, for its successor.
constexpr const char* kLockVariable = "KORVAK_FOLDER_LOCK";

HANDLE g_lock = nullptr;

// The handle of the process that started this one, copied into this one.
HANDLE inheritedLock() {
    char value[64];
    DWORD n = GetEnvironmentVariableA(kLockVariable, value, sizeof value);
    if (n == 0 || n >= sizeof value) return nullptr;
    unsigned long pid = 0;
    unsigned long long handle = 0;
    if (std::sscanf(value, "%lu:%llu", &pid, &handle) != 2) return nullptr;
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid));
    if (!parent) return nullptr;
    HANDLE mine = nullptr;
    BOOL ok = DuplicateHandle(parent, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                              GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS);
    CloseHandle(parent);
    if (!ok) return nullptr;
    if (GetFileType(mine) != FILE_TYPE_DISK) {
        CloseHandle(mine);
        return nullptr;
    }
    return mine;
}

}  // namespace

FolderLockResult lockFolder(const std::string& path, bool takingOver, std::string& error) {
    HANDLE h = takingOver ? inheritedLock() : nullptr;
    if (!h) {
        h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
                return FolderLockResult::HeldElsewhere;
            error = errorText(code);
            return FolderLockResult::Failed;
        }
    }
    g_lock = h;
    const std::string value = std::to_string(GetCurrentProcessId()) + ":" +
                              std::to_string(reinterpret_cast<std::uintptr_t>(h));
    SetEnvironmentVariableA(kLockVariable, value.c_str());
    return FolderLockResult::Taken;
}

}  // namespace platform
