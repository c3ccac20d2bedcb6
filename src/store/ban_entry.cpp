/*
 * Turns names, addresses and ranges into the text keys that bans and mutes are filed under, and
 * tells from a key which kind it is. banKeyOf brings a written key to the filed form, and
 * banKeyKind reads the kind back from the text alone. Both test for an address first, then a mute,
 * then a range, and take what is left as a name.
 */
#include "store/ban_entry.h"

#include "settings/server_config.h"
#include "moderation/address_range.h"

namespace store {

std::string banKeyForName(const ServerConfig& config, const std::string& name) {
    return config.translate(name);
}

std::string banKeyForAddress(std::uint32_t address) {
    // The cast makes the upper half of the addresses negative: 0xFFFFFFFF gives "-1".
    return std::to_string(static_cast<std::int32_t>(address));
}

bool isAddressKey(const std::string& key) {
    // One leading minus is skipped; "" and "-" then have no digit left and are refused.
    std::size_t i = !key.empty() && key[0] == '-' ? 1 : 0;
    if (i == key.size()) return false;
    for (; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

std::string muteKeyForName(const ServerConfig& config, const std::string& name) {
    return "mute " + config.translate(name);
}

bool isMuteKey(const std::string& key) { return key.starts_with("mute "); }

std::string banKeyOf(const ServerConfig& config, const std::string& written) {
    if (isAddressKey(written)) return written;
    if (isMuteKey(written)) return muteKeyForName(config, written.substr(kMuteKeyPrefixBytes));
    moderation::AddressRange range;
    std::string ignored;
    // A range typed by hand in another spelling (010.20.0.0/16) is filed in
    // the one form the login's range look-up and unban know.
    if (written.find('/') != std::string::npos &&
        moderation::parseAddressRange(written, range, ignored) && !range.single())
        return moderation::banKeyOf(range);
    return banKeyForName(config, written);
}

BanKeyKind banKeyKind(const std::string& key) {
    if (isAddressKey(key)) return BanKeyKind::address;
    if (isMuteKey(key)) return BanKeyKind::mute;
    moderation::AddressRange range;
    if (moderation::rangeOfBanKey(key, range)) return BanKeyKind::range;
    return BanKeyKind::name;
}

}  // namespace store
