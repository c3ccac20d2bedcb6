// filterText with a fuzzed configuration: the input is config.cfg, a zero
// byte, then the chat text.
#include <cstdlib>
#include <cstring>

#include "world/text_filter.h"
#include "settings/server_config.h"
#include "platform/random.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* zero = std::memchr(data, 0, size);
    std::size_t configSize = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
    ServerConfig config(fuzzsupport::writeScratchFile("filter.cfg", data, configSize));
    config.load();
    std::string text;
    if (zero) text.assign(reinterpret_cast<const char*>(data) + configSize + 1, size - configSize - 1);
    platform::CrtRandom random;
    std::string cleaned = text;
    filterText(cleaned, config, random);
    // Every replaced byte is replaced by at most the longest replacement.
    std::size_t longest = 1;
    for (const auto& r : config.filterReplacements) longest = std::max(longest, r.size());
    if (cleaned.size() > text.size() * longest + longest) std::abort();
    return 0;
}
