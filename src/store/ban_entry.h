// A ban as the server keeps it, and how a ban is keyed. A ban is filed
// under a player's name as this run's configuration translates it, under
// an IPv4 address written as its signed decimal int32 (the form login looks
// up, and banlist shows), or under an address range in CIDR form
// ("10.20.0.0/16"); no name translation touches an address or range key.
// A mute is kept in the same list, filed as "mute " and the translated
// name: no name holds a space, so it is never a ban's key.
#pragma once

#include <cstdint>
#include <string>

class ServerConfig;

namespace store {

enum class BanKeyKind : std::uint8_t { name, address, range, mute };

struct BanEntry {
    std::string reason;                      // as the banned player is told it
    BanKeyKind keyKind = BanKeyKind::name;
    std::int64_t createdUnixMs = 0;          // UTC; 0 = unknown
    std::string by;                          // "" unknown, "Server" the console, or an admin
    std::int64_t untilUnixMs = 0;            // UTC; 0 = for ever
    // A ban that has run out bans nobody, even before the minute job has
    // removed it.
    bool inForce(std::int64_t nowUnixMs) const { return untilUnixMs == 0 || untilUnixMs > nowUnixMs; }
    bool operator==(const BanEntry&) const = default;
};

// The key a player's name is banned under.
std::string banKeyForName(const ServerConfig& config, const std::string& name);
// The key an address (network order, as the sockets give it) is banned under.
std::string banKeyForAddress(std::uint32_t address);
bool isAddressKey(const std::string& key);
// The key a player's name is muted under, and the name part of such a key.
std::string muteKeyForName(const ServerConfig& config, const std::string& name);
bool isMuteKey(const std::string& key);
constexpr std::size_t kMuteKeyPrefixBytes = 5;  // "mute "
// The key a key written by hand or by an older run is filed under now.
std::string banKeyOf(const ServerConfig& config, const std::string& written);
BanKeyKind banKeyKind(const std::string& key);

}  // namespace store
