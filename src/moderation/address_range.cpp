/*
 * Turns the text of an IPv4 address or range into a checked prefix and back, and into the key a
 * ban is filed under. Inside, addresses are host-order numbers with the first octet on top, so a
 * prefix is a plain mask; network order appears only in single-address keys. Parsing refuses a
 * range with bits set past its prefix, and both the comparison in contains and the round trip
 * through rangeText rely on that.
 */
#include "moderation/address_range.h"

#include "text/decimal.h"

namespace moderation {

namespace {

// Reads the decimal digits at `pos`; false when there are none. A value
// too large for 32 bits is held at the largest (far out of range anyway).
bool readNumber(std::string_view text, std::size_t& pos, std::uint32_t& value) {
    // `pos` may equal the text's size but not pass it, or substr throws.
    const DigitRun run = leadingDigits(text.substr(pos));
    pos += run.length;
    value = run.value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(run.value);
    return run.length > 0;
}

std::string dotted(std::uint32_t hostOrder) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out += '.';
        out += std::to_string((hostOrder >> shift) & 0xFF);
    }
    return out;
}

const char* const kAddressForm =
    "an address is four numbers 0 to 255 with dots between (192.168.0.7), a range "
    "that and /8 to /32 (10.20.0.0/16)";

}  // namespace

std::uint32_t prefixMask(int bits) {
    if (bits <= 0) return 0;
    // Both ends return early because shifting a 32-bit value by 32 or more, or by a negative
    // count, is undefined. In between, 16 gives 0xFFFF0000.
    if (bits >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - bits);
}

std::uint32_t hostOrderOf(std::uint32_t networkOrder) {
    // The first octet is the lowest byte in memory order as the server keeps it.
    return ((networkOrder & 0xFF) << 24) | ((networkOrder & 0xFF00) << 8) |
           ((networkOrder >> 8) & 0xFF00) | (networkOrder >> 24);
}

// Swapping the four bytes is its own inverse, so one function serves both ways.
std::uint32_t networkOrderOf(std::uint32_t hostOrder) { return hostOrderOf(hostOrder); }

bool AddressRange::contains(std::uint32_t hostOrder) const {
    return (hostOrder & prefixMask(bits)) == first;
}

bool parseAddressRange(std::string_view text, AddressRange& out, std::string& problem) {
    const std::string shown(text);
    std::size_t pos = 0;
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                problem = shown + ": " + kAddressForm;
                return false;
            }
            ++pos;
        }
        std::uint32_t octet = 0;
        const std::size_t start = pos;
        if (!readNumber(text, pos, octet)) {
            problem = shown + ": " + kAddressForm;
            return false;
        }
        // The length test also stops zero padding: "007" passes as 7, "0007" does not.
        if (octet > 255 || pos - start > 3) {
            problem = shown + ": " + std::string(text.substr(start, pos - start)) +
                      " is not a number from 0 to 255";
            return false;
        }
        address = (address << 8) | octet;
    }
    // Without a slash the address stands for itself alone, the same as /32.
    std::uint32_t bits = 32;
    if (pos < text.size() && text[pos] == '/') {
        ++pos;
        const std::size_t start = pos;
        if (!readNumber(text, pos, bits) || pos - start > 2 || bits < kMinRangeBits ||
            bits > kMaxRangeBits) {
            problem = shown + ": a range is /8 to /32";
            if (pos == start) problem += " (digits after the /)";
            return false;
        }
    }
    if (pos != text.size()) {
        problem = shown + ": unexpected \"" + std::string(text.substr(pos)) + "\" after the address";
        return false;
    }
    const int prefix = static_cast<int>(bits);
    if ((address & ~prefixMask(prefix)) != 0) {
        problem = shown + ": bits are set past the first " + std::to_string(prefix) +
                  "; the range that holds it is " + dotted(address & prefixMask(prefix)) + "/" +
                  std::to_string(prefix);
        return false;
    }
    out = AddressRange{address, prefix};
    return true;
}

std::string banKeyOf(const AddressRange& range) {
    if (range.single())
        return std::to_string(static_cast<std::int32_t>(networkOrderOf(range.first)));
    return rangeText(range);
}

std::string rangeText(const AddressRange& range) {
    std::string out = dotted(range.first);
    if (!range.single()) {
        out += '/';
        out += std::to_string(range.bits);
    }
    return out;
}

bool rangeOfBanKey(std::string_view key, AddressRange& out) {
    // Only the key's own form, as banKeyOf writes it for a range: a name
    // that merely looks like one stays a name.
    if (key.find('/') == std::string_view::npos) return false;
    AddressRange range;
    std::string ignored;
    if (!parseAddressRange(key, range, ignored) || range.single() || rangeText(range) != key)
        return false;
    out = range;
    return true;
}

}  // namespace moderation
