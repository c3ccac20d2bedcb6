// The ban and record files' targets: whatever a store's load makes of the
// input, saving it and loading that again must give the same list.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "store/store.h"
#include "support/harness.h"

namespace fuzzsupport {

template <class FileStore, class List>
void checkRoundTrip(const std::uint8_t* data, std::size_t size, const std::string& name) {
    CountingConsole console;
    // Keys fold as the test configuration folds names.
    KeyOf lower = [](const std::string& k) {
        std::string out = k;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    FileStore file(platform::systemFiles(), console, name, writeScratchFile(name, data, size));
    List first;
    if (!file.load(first, lower)) std::abort();  // a plain file is always readable
    const std::string again = name + ".again";
    FileStore copy(platform::systemFiles(), console, again, scratchFolder() + again);
    std::string error;
    if (!copy.save(first, error)) std::abort();
    List second;
    if (!copy.load(second, lower) || second != first) std::abort();
}

}  // namespace fuzzsupport
