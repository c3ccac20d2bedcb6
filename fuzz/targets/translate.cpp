// ServerConfig::translate with a fuzzed configuration: the input is
// config.cfg, a zero byte, then the name.
#include <cstdlib>
#include <cstring>

#include "settings/server_config.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* zero = std::memchr(data, 0, size);
    std::size_t configSize = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
    ServerConfig config(fuzzsupport::writeScratchFile("translate.cfg", data, configSize));
    config.load();
    std::string name;
    if (zero) name.assign(reinterpret_cast<const char*>(data) + configSize + 1, size - configSize - 1);
    // The canonical form keys every store: same length, and a character the
    // tables do not list stays as it is.
    std::string t = config.translate(name);
    if (t.size() != name.size()) std::abort();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (config.nameChars.find(name[i]) == std::string::npos && t[i] != name[i]) std::abort();
    return 0;
}
