/*
 * Checks how address text becomes a range, how a range becomes the key of a ban and back, and
 * which stored range answers for an address. The helpers below feed literals through the same
 * parsers that the tests exercise, so a mistyped literal fails the test that uses it. Two byte
 * orders meet here: parseDottedQuad yields network order, while contains and find are given host
 * order.
 */
#include <gtest/gtest.h>

#include "net/ipv4_text.h"
#include "moderation/address_range.h"
#include "moderation/range_bans.h"

using namespace moderation;

namespace {

// Converts to host order, where the first number of the address is the most significant byte, so a
// prefix covers one unbroken run of values. Bad text is reported by EXPECT_TRUE and the test goes
// on.
std::uint32_t host(const char* dotted) {
    std::uint32_t network = 0;
    EXPECT_TRUE(parseDottedQuad(dotted, network)) << dotted;
    return hostOrderOf(network);
}

AddressRange range(const char* text) {
    AddressRange r;
    std::string problem;
    EXPECT_TRUE(parseAddressRange(text, r, problem)) << text << ": " << problem;
    return r;
}

}  // namespace

TEST(AddressRange, AddressesAndRangesGetTheKeysTheLoginChecks) {
    // A single address keeps the key logins have always been checked
    // against: the signed decimal of its network-order bytes.
    std::uint32_t network = 0;
    ASSERT_TRUE(parseDottedQuad("192.168.0.1", network));
    AddressRange one = range("192.168.0.1");
    EXPECT_TRUE(one.single());
    EXPECT_EQ(banKeyOf(one), std::to_string(static_cast<std::int32_t>(network)));
    EXPECT_EQ(banKeyOf(one), "16820416");
    // A /32 must share the key of the plain address, or one host could be listed under two keys.
    EXPECT_EQ(banKeyOf(range("192.168.0.1/32")), "16820416");

    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"10.20.0.0/16", "10.20.0.0/16"},
        {"10.0.0.0/8", "10.0.0.0/8"},
        {"203.0.113.128/25", "203.0.113.128/25"},
        {"010.020.000.000/16", "10.20.0.0/16"},  // written as the key form
    };
    // Leading zeros are read as decimal: 010 is 10, not octal 8.
    for (const Case& c : cases) {
        AddressRange r = range(c.text);
        EXPECT_EQ(banKeyOf(r), c.key) << c.text;
        AddressRange back;
        ASSERT_TRUE(rangeOfBanKey(banKeyOf(r), back)) << c.text;
        EXPECT_EQ(back.first, r.first);
        EXPECT_EQ(back.bits, r.bits);
    }
    AddressRange r = range("10.20.0.0/16");
    EXPECT_TRUE(r.contains(host("10.20.255.7")));
    EXPECT_FALSE(r.contains(host("10.21.0.0")));
    // Names, single-address keys and ranges not in their key form are no range keys.
    for (const char* key : {"bob", "16820416", "10.20.0.0", "010.20.0.0/16", "10.20.0.0/016",
                            "10.20.0.0/32", "bob/16"}) {
        AddressRange ignored;
        EXPECT_FALSE(rangeOfBanKey(key, ignored)) << key;
    }
}

TEST(AddressRange, BadInputSaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"300.1.1.1", "300.1.1.1: 300 is not a number from 0 to 255"},
        {"1.2.3.4/33", "1.2.3.4/33: a range is /8 to /32"},
        {"0.0.0.0/0", "0.0.0.0/0: a range is /8 to /32"},
        {"10.0.0.0/7", "10.0.0.0/7: a range is /8 to /32"},
        {"10.0.0.0/", "10.0.0.0/: a range is /8 to /32 (digits after the /)"},
        {"10.20.1.0/16",
         "10.20.1.0/16: bits are set past the first 16; the range that holds it is 10.20.0.0/16"},
        {"1.2.3.4x", "1.2.3.4x: unexpected \"x\" after the address"},
        {"1.2.3.4 ", "1.2.3.4 : unexpected \" \" after the address"},
        {"1.2.3.4/24/8", "1.2.3.4/24/8: unexpected \"/8\" after the address"},
        {"1.2.3.0/24x", "1.2.3.0/24x: unexpected \"x\" after the address"},
        {"0001.2.3.4", "0001.2.3.4: 0001 is not a number from 0 to 255"},
        {"99999999999.1.1.1", "99999999999.1.1.1: 99999999999 is not a number from 0 to 255"},
    };
    for (const Case& c : cases) {
        // No successful parse gives this pair, since 77 has bits set past the first 9, so a stray
        // write to r would show.
        AddressRange r{77, 9};
        std::string problem;
        EXPECT_FALSE(parseAddressRange(c.text, r, problem)) << c.text;
        EXPECT_EQ(problem, c.problem);
        EXPECT_TRUE(r.first == 77 && r.bits == 9) << c.text;  // untouched
    }
    for (const char* text : {"", "1.2.3", "1..2.3", ".1.2.3.4", "a.b.c.d", "bob"}) {
        AddressRange r;
        std::string problem;
        EXPECT_FALSE(parseAddressRange(text, r, problem)) << text;
        EXPECT_NE(problem.find("an address is four numbers 0 to 255"), std::string::npos)
            << text << ": " << problem;
    }
}

TEST(RangeBans, FindsTheNarrowestAcceptedRangeHoldingTheAddress) {
    RangeBans bans;
    EXPECT_EQ(bans.find(host("10.20.30.40")), nullptr);
    bans.add(range("10.0.0.0/8"), "10.0.0.0/8");
    bans.add(range("10.20.0.0/16"), "10.20.0.0/16");
    bans.add(range("10.20.30.0/24"), "10.20.30.0/24");
    bans.add(range("192.168.4.0/22"), "192.168.4.0/22");
    EXPECT_EQ(bans.size(), 4u);

    struct Case {
        const char* address;
        const char* key;  // nullptr: none
    } cases[] = {
        {"10.20.30.40", "10.20.30.0/24"}, {"10.20.31.1", "10.20.0.0/16"},
        {"10.99.0.1", "10.0.0.0/8"},      {"11.0.0.0", nullptr},
        {"192.168.7.255", "192.168.4.0/22"}, {"192.168.8.0", nullptr},
        {"192.168.3.255", nullptr},
    };
    for (const Case& c : cases) {
        const std::string* key = bans.find(host(c.address));
        if (!c.key)
            EXPECT_EQ(key, nullptr) << c.address;
        else
            EXPECT_TRUE(key && *key == c.key) << c.address;
    }
    // A range the caller refuses (one that has run out, say) lets the next one answer.
    const std::string* key =
        bans.find(host("10.20.30.40"), [](const std::string& k) { return k != "10.20.30.0/24"; });
    // With the /24 refused, the /16 must answer before the wider /8. ASSERT_NE stops here on null
    // because the next line dereferences key.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(*key, "10.20.0.0/16");

    bans.remove(range("10.20.0.0/16"));
    bans.remove(range("10.20.0.0/16"));  // twice is once
    bans.remove(range("10.0.0.0/8"));
    EXPECT_EQ(bans.size(), 2u);
    // Only the /16 and the /8 held this address, so null shows that both are gone, while the /24
    // still answers for 10.20.30.1.
    EXPECT_EQ(bans.find(host("10.20.31.1")), nullptr);
    EXPECT_NE(bans.find(host("10.20.30.1")), nullptr);
    bans.clear();
    EXPECT_TRUE(bans.empty());
    EXPECT_EQ(bans.find(host("10.20.30.1")), nullptr);
}
