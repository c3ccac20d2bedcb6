#include "store/ban_line.h"

#include "files/field_escape.h"
#include "text/decimal.h"

namespace {

// 9999-12-31 23:59:59 UTC: later than any end a duration can give, and a
// bound that keeps a hand-typed number from overflowing anything.
constexpr std::int64_t kLatestTime = 253402300799;

// A field up to the next tab, and the position after that tab (npos at the end).
std::string_view nextField(std::string_view line, std::size_t& pos) {
    if (pos == std::string_view::npos) return {};
    const std::size_t tab = line.find('\t', pos);
    std::string_view field = line.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
    pos = tab == std::string_view::npos ? tab : tab + 1;
    return field;
}

// Digits only; an empty field is 0 (not known, or no end).
bool parseTime(std::string_view text, std::int64_t& out) {
    if (text.empty()) {
        out = 0;
        return true;
    }
    std::uint64_t value = 0;
    if (!parseDecimal(text, value) || value > static_cast<std::uint64_t>(kLatestTime)) return false;
    out = static_cast<std::int64_t>(value);
    return true;
}

// A bad field as a console line shows it: escaped, and cut short.
std::string shown(std::string_view field) {
    constexpr std::size_t kShownBytes = 24;
    std::string out;
    appendEscaped(out, field.substr(0, kShownBytes));
    if (field.size() > kShownBytes) out += "...";
    return out;
}

void appendTime(std::string& out, std::int64_t t) {
    if (t > 0) out += std::to_string(t);
}

}  // namespace

void appendBanLine(std::string& out, const BanLine& ban) {
    appendEscaped(out, ban.key);
    out += '\t';
    appendEscaped(out, ban.reason);
    // A permanent ban of unknown origin keeps the older line, which every
    // server reads the same.
    if (ban.created == 0 && ban.by.empty() && ban.until == 0) {
        out += '\n';
        return;
    }
    out += '\t';
    appendTime(out, ban.created);
    out += '\t';
    appendEscaped(out, ban.by);
    out += '\t';
    appendTime(out, ban.until);
    out += '\n';
}

std::string parseBanLine(std::string_view line, BanLine& out) {
    std::size_t pos = 0;
    out.key = unescapeField(nextField(line, pos));
    out.reason = unescapeField(nextField(line, pos));
    const std::string_view created = nextField(line, pos);
    out.by = unescapeField(nextField(line, pos));
    const std::string_view until = nextField(line, pos);
    if (!parseTime(created, out.created))
        return "the time it was made (" + shown(created) + ") is not a number of seconds";
    if (!parseTime(until, out.until))
        return "its end (" + shown(until) + ") is not a number of seconds";
    return "";
}
