// lang.ini: the texts sent to players, by language and index.
#include <climits>

#include "world/language_table.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::CountingConsole console;
    LanguageTable table;
    table.load(fuzzsupport::writeScratchFile("lang.ini", data, size), console);
    std::size_t total = 0;
    for (std::int32_t language : {0, 14, 1, -1, 255, INT_MIN, INT_MAX})
        for (std::int32_t index : {0, 1, 31, 54, 55, -1, 1000, INT_MIN, INT_MAX})
            total += table.text(language, index).size();
    return total == SIZE_MAX;  // keeps the look-ups from being optimised away
}
