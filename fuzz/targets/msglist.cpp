// msglist.txt: the announcement lines.
#include "world/message_list.h"
#include "platform/random.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::CountingConsole console;
    MessageList list(fuzzsupport::writeScratchFile("msglist.txt", data, size));
    list.load(console);
    // A reload over a loaded list.
    list.load(console);
    platform::CrtRandom random;
    std::size_t total = 0;
    // The draws run even when the input gave no lines, for instance at size 0, so randomLine must
    // also cope with an empty list.
    for (int i = 0; i < 8; ++i) total += list.randomLine(random).size();
    return total == SIZE_MAX;
}
