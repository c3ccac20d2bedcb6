// The ban file: whatever is read is written and read back the same.
#include <cstdlib>

#include "platform/files.h"
#include "store/ban_file.h"
#include "support/harness.h"

// Loads the input as a ban list, saves that list under a second name and loads it again. The
// comparison is between the two loaded lists, not the raw bytes, so the saved text may differ from
// the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzsupport;
    CountingConsole console;
    KeyOf lower = [](const std::string& k) {
        std::string out = k;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    // The copy gets its own path, so the second load can only see what save wrote.
    const std::string path = writeScratchFile("bans.txt", data, size);
    BanFile file(platform::systemFiles(), console, "bans.txt", path);
    BanList first;
    if (!file.load(first, lower)) std::abort();  // a plain file is always readable
    const std::string copyPath = scratchFolder() + "bans-again.txt";
    BanFile copy(platform::systemFiles(), console, "bans-again.txt", copyPath);
    std::string error;
    if (!copy.save(first, error)) std::abort();
    BanList second;
    if (!copy.load(second, lower) || second != first) std::abort();
    return 0;
}
