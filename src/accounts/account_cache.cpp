/*
 * Writes an account list as text and reads it back, refusing anything that is not whole. The text
 * is a header line, one line of four tab-separated fields per account and an end line with the
 * number of accounts. The reader checks this frame before it parses any account, and a failure at
 * any point leaves the list empty with the reason in error.
 */
#include "accounts/account_cache.h"

#include <vector>

#include "files/field_escape.h"
#include "text/decimal.h"
#include "text/hex.h"

namespace {

constexpr std::string_view kHeader = "korvak-accounts 1";
constexpr std::string_view kEnd = "end ";
constexpr std::size_t kHashDigits = 40;

bool isHash(std::string_view s) {
    if (s.size() != kHashDigits) return false;
    for (char c : s)
        if (hexDigit(c) < 0) return false;
    return true;
}

// Empty fields are kept, so n separators give n + 1 fields and even empty text gives one;
// lines.front() therefore exists. The views point into the text passed in.
std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = line.find(sep, start);
        if (at == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string accountCacheText(const AccountList& accounts) {
    std::string out(kHeader);
    out += '\n';
    for (const auto& [name, account] : accounts) {
        appendEscaped(out, name);
        out += '\t';
        out += account.hash;
        out += '\t';
        out += std::to_string(account.changedUnixMs);
        out += '\t';
        appendEscaped(out, account.changedBy);
        out += '\n';
    }
    out += kEnd;
    out += std::to_string(accounts.size());
    out += '\n';
    return out;
}

bool readAccountCache(std::string_view text, AccountList& accounts, std::string& error) {
    accounts.clear();
    auto fail = [&](std::size_t number, const std::string& what) {
        accounts.clear();
        error = number ? "line " + std::to_string(number) + ": " + what : what;
        return false;
    };
    if (text.empty() || text.back() != '\n') return fail(0, "cut short (no final line feed)");
    // Without this the split would end in an empty line and the end line would not be last.
    text.remove_suffix(1);
    const std::vector<std::string_view> lines = split(text, '\n');
    if (lines.front() != kHeader) return fail(1, "not an account cache of this version");
    if (lines.size() < 2 || lines.back().substr(0, kEnd.size()) != kEnd)
        return fail(lines.size(), "cut short (no end line)");
    std::size_t count = 0;
    // Header and end line are not accounts: 5 lines must say "end 3". The size test above keeps
    // the subtraction from wrapping.
    if (!parseDecimal(lines.back().substr(kEnd.size()), count) || count != lines.size() - 2)
        return fail(lines.size(), "the end line's count does not match");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string_view> fields = split(lines[i], '\t');
        if (fields.size() != 4) return fail(i + 1, "expected 4 fields");
        std::string name = unescapeField(fields[0]);
        if (name.empty()) return fail(i + 1, "empty name");
        if (!isHash(fields[1])) return fail(i + 1, "not a password hash");
        Account account;
        account.hash = std::string(fields[1]);
        if (!parseDecimal(fields[2], account.changedUnixMs)) return fail(i + 1, "bad time");
        account.changedBy = unescapeField(fields[3]);
        // Compared after unescaping, so two spellings of one name are caught too.
        if (!accounts.emplace(std::move(name), std::move(account)).second)
            return fail(i + 1, "the same name twice");
    }
    return true;
}
