/*
 * Compares the shared decimal readers, and the file, journal, ban, duration and address readers
 * that take numbers, with hand-written reference readers over one generated list of texts. Each
 * comparison demands the same verdict. Where a reader has an output, both sides start it from the
 * same value, so a refusal that still writes shows up as a difference. The config reader is driven
 * through a real file and judged by the value it leaves and the problem it reports. Two further
 * tests pin exact results by hand, so they do not depend on the reference readers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "files/load_problems.h"
#include "journal/journal_line.h"
#include "moderation/duration.h"
#include "net/ipv4_text.h"
#include "settings/server_config.h"
#include "settings/server_settings.h"
#include "store/ban_line.h"
#include "store/record_file.h"
#include "support/test_server.h"
#include "text/decimal.h"

namespace {

// The hand-written readers that parseDecimal, leadingDigits and parseAtoi
// replaced, as they were: every reader must take what it took and refuse
// what it refused.
namespace before {

// Never refuses: text without a leading number gives 0, and numbers beyond 32 bits stop at the
// nearest bound.
std::int32_t atoi(std::string_view text) {
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    // Takes one sign at most. In "+-3" the '-' then stands where a digit is expected, so the
    // result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The cap is 2147483648, one above the largest positive value, because that is the magnitude
    // of INT32_MIN. Capping after each digit keeps the next multiplication far inside 64 bits,
    // however long the text is.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > cap) magnitude = cap;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    // Only the positive side can still be out of range here: a capped 2147483648 becomes
    // 2147483647, while its negative is exactly INT32_MIN.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// lang.ini's numbers: atoi's rules, held far beyond both bounds.
long long languageNumber(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Digits stop counting once v has reached 1000000000000, so v stays below ten times that and
    // cannot overflow. The loop still walks over the remaining digits.
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v < 1000000000000LL) v = v * 10 + (s[i] - '0');
    return negative ? -v : v;
}

// Leading zeros count towards the 20 characters, so a 7 padded to 20 digits is taken and one
// padded to 21 is refused. `out` is written only on success.
bool journalNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests for overflow before it can happen. With v at 1844674407370955161, a next digit 5
        // gives exactly the 64-bit maximum and passes; a 6 lowers the quotient to
        // 1844674407370955160 and is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// The minus is removed before the length check, so a negative text may have 21 characters. A '+'
// is refused as a non-digit.
bool journalSigned(std::string_view text, std::int64_t& out) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    std::uint64_t v = 0;
    if (!journalNumber(text, v)) return false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (v > kMax + (negative ? 1 : 0)) return false;
    // The subtraction is done unsigned, where wrapping is defined. For a magnitude of
    // 9223372036854775808, converting first and negating afterwards would overflow.
    out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

// Ten characters after the sign are the limit, leading zeros included: "00000000001" is refused
// although its value is 1. Ten digits always fit the 64-bit sum, so the range is checked once at
// the end.
bool kills(std::string_view text, std::int32_t& out) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// Empty text is taken as 0, unlike in the other whole-text readers here. Length is not limited, so
// leading zeros are free; the bound is tested after each digit, which also keeps the sum from
// overflowing.
bool banTime(std::string_view text, std::int64_t& out) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 253402300799) return false;
    }
    out = value;
    return true;
}

// Needs no overflow test: the largest 19-digit number, 9999999999999999999, fits an unsigned
// 64-bit value. Any 20-digit text is refused, even one whose value would fit.
bool settingNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// config.cfg's whole numbers: "" when taken, else the refusal.
std::string configInt(const std::string& t, std::int32_t& target) {
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) return "is not a whole number";
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t v = 0;
    // The first fault met from the left decides the refusal. "12x" is not a whole number, but
    // "99999999999x" is reported as out of range because the limit is passed before the 'x' is
    // reached. `target` keeps its value either way.
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return "is not a whole number";
        v = v * 10 + (t[i] - '0');
        if (v > limit) return "is outside the range of a 32-bit number";
    }
    target = static_cast<std::int32_t>(negative ? -v : v);
    return "";
}

// Checks the form first, then zero, then the upper bound, so "0x" is reported as not a duration
// rather than as lasting no time. `out` changes only on success and `problem` only on refusal.
bool durationOf(std::string_view text, moderation::Duration& out, std::string& problem) {
    struct Unit {
        char letter;
        std::uint64_t seconds;
    };
    constexpr Unit kUnits[] = {{'w', 7 * 86400}, {'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
    if (text == "perm") {
        out = moderation::Duration{true, 0};
        return true;
    }
    std::size_t digits = 0;
    std::uint64_t count = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // The count stops growing once it is over the maximum, but `digits` goes on, so the unit
        // letter after a very long number is still found and the text is refused as too long, not
        // as malformed.
        if (count <= moderation::kMaxDurationSeconds)
            count = count * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        ++digits;
    }
    const Unit* unit = nullptr;
    if (digits > 0 && digits + 1 == text.size())
        for (const Unit& u : kUnits)
            if (text[digits] == u.letter) unit = &u;
    const std::string forms = moderation::kDurationForms;
    if (!unit) {
        problem = "not a duration: " + std::string(text) + " (" + forms + ")";
        return false;
    }
    if (count == 0) {
        problem = "a duration of 0 lasts no time (" + forms + ")";
        return false;
    }
    // Dividing the maximum by the unit avoids a multiplication that might overflow; the product
    // below is then within the maximum.
    if (count > moderation::kMaxDurationSeconds / unit->seconds) {
        problem = "too long: at most 10 years (" + forms + ")";
        return false;
    }
    out = moderation::Duration{false, count * unit->seconds};
    return true;
}

bool dottedQuad(const std::string& text, std::uint32_t& out) {
    std::uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        std::uint32_t octet = 0;
        std::size_t digits = 0;
        // Reads up to four digits so that a fourth one is seen and refused: "0001" fails on its
        // length though its value is 1. Up to three digits, leading zeros are allowed and still
        // decimal.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            octet = octet * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || octet > 255) return false;
        value |= octet << (8 * part);
    }
    if (pos != text.size()) return false;
    out = value;
    return true;
}

}  // namespace before

// Every text of up to four bytes from digits, signs, white space and a
// letter, and the edges of every range the readers know.
std::vector<std::string> inputs() {
    const std::string bytes = "0179+- \tx";
    std::vector<std::string> out = {""};
    std::size_t from = 0;
    for (int length = 1; length <= 4; ++length) {
        // Each pass extends only the texts of the previous length, those from `from` up to `to`.
        // `to` is fixed before the loop because the vector grows inside it; indices are used since
        // growth may move the elements.
        const std::size_t to = out.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : bytes) out.push_back(out[i] + c);
        from = to;
    }
    // Mostly pairs on either side of a limit, in value or in length. The last literal is split
    // because "\xE91" would be read as one longer hex escape.
    const std::vector<std::string> edges = {
        "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
        "9999999999", "10000000000", "-9999999999", "-10000000000", "00000000001", "-00000000001",
        "999999999999", "1000000000000", "-1000000000000", "253402300799", "253402300800",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "9999999999999999999", "10000000000000000000", "18446744073709551615", "18446744073709551616",
        "00000000000000000000", "000000000000000000000", "00000000000000000007", "000000000000000000007",
        "-00000000000000000007", "-000000000000000000007", "99999999999999999999999999999999",
        "-99999999999999999999999999999999", " \t\n\v\f\r42", "+-3", "- 3", "20abc", "12x99999999999",
        "99999999999x", "+2147483647", "+2147483648", "1e3", "0x10", "\xE9" "1",
    };
    out.insert(out.end(), edges.begin(), edges.end());
    return out;
}

}  // namespace

// Expected values are written out, so a mistake shared with the reference reader would still be
// caught. The last case shows that leading zeros do not bring on saturation.
TEST(ParseAtoi, ReadsLikeAtoiAndSaturates) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    const std::vector<Case> cases = {
        {"42", 42},
        {" \t\n\v\f\r42", 42},
        {"+12", 12},
        {"-7", -7},
        {"20abc", 20},
        {"7 9", 7},
        {"", 0},
        {"x", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999999999999", INT_MAX},
        {"-99999999999999999999999999999999", INT_MIN},
        {"0000000000000000000000000000000042", 42},
    };
    for (const Case& c : cases) EXPECT_EQ(parseAtoi(c.text), c.value) << '"' << c.text << '"';
}

TEST(Decimal, EveryReaderTakesWhatItTookBefore) {
    for (const std::string& s : inputs()) {
        SCOPED_TRACE('"' + s + '"');
        EXPECT_EQ(parseAtoi(s), before::atoi(s));
        // lang.ini: the same number wherever it is within 0..4095.
        const long long old = before::languageNumber(s);
        // The two may differ outside 0..4095: "4294967296" gives 4294967296 on the old side and
        // 2147483647 on the new. So both must agree on being in range, and on the value only
        // there.
        const std::int32_t now = parseAtoi(s);
        EXPECT_EQ(old >= 0 && old <= 4095, now >= 0 && now <= 4095);
        if (old >= 0 && old <= 4095) {
            EXPECT_EQ(now, old);
        }

        // The equal starting value 7 makes a write during a refusal visible.
        std::uint64_t u1 = 7, u2 = 7;
        EXPECT_EQ(journal::readNumber(s, u1), before::journalNumber(s, u2));
        EXPECT_EQ(u1, u2);
        std::int64_t i1 = 7, i2 = 7;
        EXPECT_EQ(journal::readSigned(s, i1), before::journalSigned(s, i2));
        EXPECT_EQ(i1, i2);
        u1 = u2 = 7;
        EXPECT_EQ(parseSettingNumber(s, u1), before::settingNumber(s, u2));
        EXPECT_EQ(u1, u2);

        // A record line's kill total and a ban line's time.
        if (s.find('\t') == std::string::npos) {
            // Texts with a tab are left out, as a tab separates the fields of these lines and
            // would shift them.
            RecordList records;
            std::int32_t k = 0;
            const bool was = before::kills(s, k);
            // An empty result means the line was taken. The callback returns the name unchanged,
            // so the record is found under "name" below.
            EXPECT_EQ(readRecordLine("name\t" + s, records, [](const std::string& n) { return n; }).empty(),
                      was);
            if (was) {
                EXPECT_EQ(records["name"].totalKills, k);
            }
            BanLine ban;
            std::int64_t t = 0;
            const bool timeWas = before::banTime(s, t);
            EXPECT_EQ(parseBanLine("key\treason\t" + s + "\tby\t", ban).empty(), timeWas);
            if (timeWas) {
                EXPECT_EQ(ban.created, t);
            }
        }

        // The bare text mostly exercises the refusals, the suffixed ones the units and the upper
        // bound: "7" with 'm' is 420 seconds. The refusal wording must match too.
        for (const std::string& d : {s, s + "m", s + "w", s + "s"}) {
            moderation::Duration o1, o2;
            std::string p1, p2;
            EXPECT_EQ(moderation::parseDuration(d, o1, p1), before::durationOf(d, o2, p2)) << d;
            EXPECT_EQ(p1, p2);
            EXPECT_EQ(o1.seconds, o2.seconds);
            EXPECT_EQ(o1.permanent, o2.permanent);
        }

        // Puts the text in the first, third and last place, so that missing dots, bad digits and
        // trailing characters are all met.
        for (const std::string& q : {s + ".1.2.3", "1.2." + s + ".3", "1.2.3." + s}) {
            std::uint32_t a1 = 7, a2 = 7;
            EXPECT_EQ(parseDottedQuad(q, a1), before::dottedQuad(q, a2)) << q;
            EXPECT_EQ(a1, a2);
        }
    }
}

// config.cfg's version token: the same value, or the same refusal.
TEST(Decimal, TheConfigVersionIsReadAsBefore) {
    support::TempDir dir;
    for (const std::string& s : inputs()) {
        // The version must be one non-empty word; white space would split it and move the fields
        // after it.
        if (s.empty() || s.find_first_of(" \t\n\v\f\r") != std::string::npos) continue;
        SCOPED_TRACE('"' + s + '"');
        std::int32_t old = -3;
        const std::string refusal = before::configInt(s, old);
        dir.write("config.cfg", s + " 0 a b b w r\n");
        ServerConfig config(dir.path + "config.cfg");
        // Same start as `old`. No input reads as -3, so finding -3 afterwards means the refused
        // token left the setting alone.
        config.minClientVersion = -3;
        LoadProblems problems;
        config.load(platform::systemFiles(), "", &problems);
        EXPECT_EQ(config.minClientVersion, old);
        if (refusal.empty()) {
            EXPECT_EQ(problems.count(), 0u);
        } else {
            ASSERT_EQ(problems.count(), 1u);
            EXPECT_NE(problems.list()[0].what.find(refusal), std::string::npos) << problems.list()[0].what;
        }
    }
}

TEST(Decimal, WholeTextsAndLeadingDigits) {
    std::int32_t v = 5;
    EXPECT_EQ(readDecimal("-2147483648", v), DecimalRead::ok);
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(readDecimal("2147483648", v), DecimalRead::outOfRange);
    // The range is passed before the 'x' is reached, so this is outOfRange, while "12x" below is
    // notANumber.
    EXPECT_EQ(readDecimal("99999999999x", v), DecimalRead::outOfRange);
    EXPECT_EQ(readDecimal("12x", v), DecimalRead::notANumber);
    EXPECT_EQ(readDecimal("+1", v), DecimalRead::notANumber);
    EXPECT_EQ(readDecimal(" 1", v), DecimalRead::notANumber);
    EXPECT_EQ(readDecimal("", v), DecimalRead::notANumber);
    EXPECT_EQ(v, INT32_MIN);  // untouched by the refusals
    std::uint32_t u = 5;
    EXPECT_FALSE(parseDecimal("-1", u));  // no sign for an unsigned type
    EXPECT_TRUE(parseDecimal("0004294967295", u));
    EXPECT_EQ(u, 4294967295u);

    struct Case {
        const char* text;
        std::size_t length;
        std::uint64_t value;
    };
    // `length` counts every leading digit even after the value has stopped at its maximum. The
    // last two cases therefore share a value and differ in length, 20 against 23.
    for (const Case& c : {Case{"", 0, 0}, Case{"x1", 0, 0}, Case{"12:3", 2, 12}, Case{"007m", 3, 7},
                          Case{"18446744073709551615", 20, UINT64_MAX},
                          Case{"99999999999999999999999/", 23, UINT64_MAX}}) {
        SCOPED_TRACE(c.text);
        const DigitRun run = leadingDigits(c.text);
        EXPECT_EQ(run.length, c.length);
        EXPECT_EQ(run.value, c.value);
    }
}
