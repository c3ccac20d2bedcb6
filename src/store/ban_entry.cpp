#include "store/ban_entry.h"

#include "game/server_config.h"

namespace store {

std::string banKeyForName(const ServerConfig& config, const std::string& name) {
    return config.translate(name);
}

std::string banKeyForAddress(std::uint32_t address) {
    return std::to_string(static_cast<std::int32_t>(address));
}

bool isAddressKey(const std::string& key) {
    std::size_t i = !key.empty() && key[0] == '-' ? 1 : 0;
    if (i == key.size()) return false;
    for (; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

std::string banKeyOf(const ServerConfig& config, const std::string& written) {
    return isAddressKey(written) ? written : banKeyForName(config, written);
}

BanKeyKind banKeyKind(const std::string& key) {
    return isAddressKey(key) ? BanKeyKind::address : BanKeyKind::name;
}

}  // namespace store
