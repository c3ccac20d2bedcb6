// IPv4 address bans as the operator types them: one address
// ("192.168.0.7") or a range in CIDR form ("10.20.0.0/16", /8 to /32), and
// the ban-list keys they are filed under. A single address keeps the key
// the login has always checked, the address as a signed decimal number of
// its network-order bytes, so ban files of every age keep working; a range
// is filed under its CIDR text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace moderation {

// Narrower than /8 would take in a sixteenth of the Internet and wider
// than /32 is no address.
constexpr int kMinRangeBits = 8;
constexpr int kMaxRangeBits = 32;

struct AddressRange {
    std::uint32_t first = 0;  // host order: the first octet in the top byte
    int bits = 32;            // kMinRangeBits..kMaxRangeBits
    bool single() const { return bits == 32; }
    bool contains(std::uint32_t hostOrder) const;
};

// The mask of a prefix of `bits` leading ones, host order; 0 bits is 0.
std::uint32_t prefixMask(int bits);
// Between the server's network-order addresses and host order.
std::uint32_t hostOrderOf(std::uint32_t networkOrder);
std::uint32_t networkOrderOf(std::uint32_t hostOrder);

// "ADDRESS" or "ADDRESS/BITS". False with `problem` saying what is wrong
// (a number above 255, bits out of range, bits set past the prefix, bytes
// after the address) and `out` untouched.
bool parseAddressRange(std::string_view text, AddressRange& out, std::string& problem);

// The key a ban of `range` is filed under; and the range of a range key
// (false for any other key: names and single addresses).
std::string banKeyOf(const AddressRange& range);
bool rangeOfBanKey(std::string_view key, AddressRange& out);
// "10.20.0.0/16", or the dotted address alone for a single one.
std::string rangeText(const AddressRange& range);

}  // namespace moderation
