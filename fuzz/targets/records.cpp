// The record file: whatever is read is written and read back the same.
#include <cstdlib>

#include "platform/files.h"
#include "store/record_file.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzsupport;
    CountingConsole console;
    KeyOf lower = [](const std::string& k) {
        std::string out = k;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const std::string path = writeScratchFile("players.txt", data, size);
    RecordFile file(platform::systemFiles(), console, "players.txt", path);
    RecordList first;
    if (!file.load(first, lower)) std::abort();
    const std::string copyPath = scratchFolder() + "players-again.txt";
    RecordFile copy(platform::systemFiles(), console, "players-again.txt", copyPath);
    std::string error;
    if (!copy.save(first, error)) std::abort();
    RecordList second;
    if (!copy.load(second, lower) || second != first) std::abort();
    return 0;
}
