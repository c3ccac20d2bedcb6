/*
 * Pins down how ServerConfig reads its seven white-space separated tokens, and how the auth key,
 * name translation and the name rule behave. The load tests go through ConfigFile, which fills
 * fields with marker values, writes the text to a temporary folder and loads it; a marker that is
 * still there means the load left that field alone. Reading stops at the first token that fails,
 * yet the three lists are still assigned, so they lose their markers where the plain strings keep
 * them. The translation and name tests set nameChars directly and load nothing.
 */
#include <gtest/gtest.h>

#include "settings/auth_settings.h"
#include "settings/server_config.h"
#include "support/test_server.h"

using namespace support;
using Strings = std::vector<std::string>;

namespace {

// A config whose fields all hold values from an earlier load, so a test
// sees which ones a later load left alone.
struct ConfigFile {
    // No row of NumberTokens yields -3 or 0xDEAD, so finding one of them after a load means the
    // old value. Zero would not do for the variant, since 0 is a valid token.
    ConfigFile() : config(dir.path + "config.cfg") {
        config.minClientVersion = -3;
        config.mainVariant = 0xDEAD;
        config.nameChars = "old";
        config.nameCharsTo = "OLD";
        config.adminNames = {"x"};
        config.filterWords = {"y"};
        config.filterReplacements = {"z"};
    }
    // May be called again on the same object to stand for a reload. The result refers to the
    // config in here, so it must not outlive this ConfigFile.
    ServerConfig& load(std::string_view content) {
        dir.write("config.cfg", content);
        config.load();
        return config;
    }
    // Must stay declared before config: members are built in this order, and the config's path is
    // made from dir.path.
    TempDir dir;
    ServerConfig config;
};

}  // namespace

TEST(ServerConfig, FreshObjectIsEmpty) {
    ServerConfig c;
    EXPECT_EQ(c.path, "config.cfg");
    EXPECT_EQ(c.minClientVersion, 0);
    EXPECT_EQ(c.mainVariant, 0u);
    EXPECT_TRUE(c.nameChars.empty());
    EXPECT_TRUE(c.adminNames.empty());
    EXPECT_TRUE(c.filterWords.empty());
    EXPECT_FALSE(c.authKeyValid);
}

TEST(ServerConfig, ReadsTheSevenTokensInTheirOrder) {
    ConfigFile f;
    // White space of every kind and amount separates; an eighth token is ignored.
    auto& c = f.load("  5\t1a2B\r\n\n admin,mod abc\tABC   bad,worse\n***\nextra tokens\n");
    EXPECT_EQ(c.minClientVersion, 5);
    EXPECT_EQ(c.mainVariant, 0x1A2Bu);
    EXPECT_EQ(c.adminNames, (Strings{"admin", "mod"}));
    EXPECT_EQ(c.nameChars, "abc");
    EXPECT_EQ(c.nameCharsTo, "ABC");
    EXPECT_EQ(c.filterWords, (Strings{"bad", "worse"}));
    // Two words but one replacement: the lists keep the lengths the file gives them.
    EXPECT_EQ(c.filterReplacements, (Strings{"***"}));
}

TEST(ServerConfig, NumberTokens) {
    // A value counts only where its flag is true; otherwise the marker is expected. A bad version
    // also makes variantOk false, since the variant is read after it.
    struct Case {
        const char* version;
        const char* variant;
        bool versionOk;
        std::int32_t versionValue;
        bool variantOk;
        std::uint32_t variantValue;
    };
    const Case cases[] = {
        {"5", "0x1a2b", true, 5, true, 0x1A2B},
        {"+12", "0X1A2B", true, 12, true, 0x1A2B},
        {"-2147483648", "ffffffff", true, INT32_MIN, true, 0xFFFFFFFFu},
        {"2147483647", "00000000ffffffff", true, INT32_MAX, true, 0xFFFFFFFFu},
        {"0007", "0", true, 7, true, 0},
        {"2147483648", "1", false, 0, false, 0},    // out of range; the rest fails too
        {"-2147483649", "1", false, 0, false, 0},
        {"12abc", "1", false, 0, false, 0},         // malformed token
        {"-", "1", false, 0, false, 0},
        {"1", "100000000", true, 1, false, 0},      // more than 32 bits
        {"1", "0x", true, 1, false, 0},
        {"1", "-1", true, 1, false, 0},             // no sign for the variant
        {"1", "1g", true, 1, false, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.version) + " " + k.variant);
        ConfigFile f;
        auto& c = f.load(std::string(k.version) + " " + k.variant + " a,b xy XY w r\n");
        // For 2147483648, one above INT32_MAX, the field must still hold -3, not 0 or a clamped
        // limit.
        EXPECT_EQ(c.minClientVersion, k.versionOk ? k.versionValue : -3);
        EXPECT_EQ(c.mainVariant, k.variantOk ? k.variantValue : 0xDEADu);
        if (k.variantOk) {
            EXPECT_EQ(c.adminNames, (Strings{"a", "b"}));
            EXPECT_EQ(c.nameChars, "xy");
            EXPECT_EQ(c.filterReplacements, (Strings{"r"}));
        } else {
            // Every read after the failed one failed: the strings stay and
            // the lists come from an empty temporary.
            EXPECT_EQ(c.nameChars, "old");
            EXPECT_EQ(c.nameCharsTo, "OLD");
            // Splitting an empty text gives one empty part, not an empty list, so the old "x" is
            // replaced by "".
            EXPECT_EQ(c.adminNames, (Strings{""}));
            EXPECT_EQ(c.filterWords, (Strings{""}));
            EXPECT_EQ(c.filterReplacements, (Strings{""}));
        }
    }
}

TEST(ServerConfig, ShortAndMissingFiles) {
    {
        SCOPED_TRACE("only 7");
        ConfigFile f;
        auto& c = f.load("7");
        EXPECT_EQ(c.minClientVersion, 7);
        EXPECT_EQ(c.mainVariant, 0xDEADu);
        EXPECT_EQ(c.nameChars, "old");
        EXPECT_EQ(c.nameCharsTo, "OLD");
        EXPECT_EQ(c.adminNames, (Strings{""}));
        EXPECT_EQ(c.filterWords, (Strings{""}));
        EXPECT_EQ(c.filterReplacements, (Strings{""}));
    }
    {
        SCOPED_TRACE("ends after token 3");
        ConfigFile f;
        auto& c = f.load("1 2 Admin,Root\n");
        EXPECT_EQ(c.adminNames, (Strings{"Admin", "Root"}));
        EXPECT_EQ(c.nameChars, "old");
        // The lists are split from one shared temporary, and a failed read leaves its last text
        // there. After token 3 that is Admin,Root, so both later lists repeat the admin names.
        EXPECT_EQ(c.filterWords, (Strings{"Admin", "Root"}));
        EXPECT_EQ(c.filterReplacements, (Strings{"Admin", "Root"}));
    }
    {
        SCOPED_TRACE("missing file");
        ConfigFile f;
        // Called on the config itself, because ConfigFile::load would create the file first.
        f.config.load();
        EXPECT_EQ(f.config.minClientVersion, -3);
        EXPECT_EQ(f.config.mainVariant, 0xDEADu);
        EXPECT_EQ(f.config.nameChars, "old");
        EXPECT_EQ(f.config.adminNames, (Strings{""}));
        EXPECT_EQ(f.config.filterWords, (Strings{""}));
        EXPECT_EQ(f.config.filterReplacements, (Strings{""}));
    }
    {
        SCOPED_TRACE("empty file");
        ConfigFile f;
        auto& c = f.load(" \n\t");
        EXPECT_EQ(c.minClientVersion, -3);
        EXPECT_EQ(c.adminNames, (Strings{""}));
    }
}

TEST(ServerConfig, StringTokensAreTakenByteForByte) {
    ConfigFile f;
    auto& c = f.load("1 2 ,, a\xE9\x01 A\xC9\x01 w r");
    EXPECT_EQ(c.adminNames, (Strings{"", "", ""}));
    // The bytes 0xE9 and 0x01 neither end the token nor get converted.
    EXPECT_EQ(c.nameChars, "a\xE9\x01");
    EXPECT_EQ(c.nameCharsTo, "A\xC9\x01");
}

TEST(ServerConfig, EveryLoadTakesTheKeyFromTheAuthSettings) {
    ConfigFile f;
    AuthSettings auth;
    auth.authKey = kTestAuthKey;
    auth.valid = true;
    f.config.useAuthSettings(&auth);
    // Taken at once, before any load.
    EXPECT_EQ(f.config.authKey, kTestAuthKey);
    EXPECT_TRUE(f.config.authKeyValid);

    f.config.authKey.fill(0x55);  // whatever a reload might do, it is reset
    f.load("1 2 a b c d e");
    EXPECT_EQ(f.config.authKey, kTestAuthKey);
    EXPECT_TRUE(f.config.authKeyValid);
    f.dir.remove("config.cfg");
    f.config.load();
    EXPECT_EQ(f.config.authKey, kTestAuthKey);

    AuthSettings bad;  // not valid: no key at all
    bad.authKey = kTestAuthKey;
    // Replaces the valid settings given above, so the key taken from them must go as well.
    f.config.useAuthSettings(&bad);
    EXPECT_FALSE(f.config.authKeyValid);
    EXPECT_EQ(f.config.authKey, (std::array<std::uint8_t, 20>{}));
}

TEST(SplitList, KeepsEveryPart) {
    struct Case {
        const char* text;
        const char* sep;
        Strings parts;
    };
    // There is one more part than separators found: ",a," has two and gives three. A separator of
    // two characters matches only as a whole, so a::b:c is cut once, and an empty one cuts
    // nothing.
    const Case cases[] = {
        {"a,b", ",", {"a", "b"}},
        {",a,", ",", {"", "a", ""}},
        {"", ",", {""}},
        {",,", ",", {"", "", ""}},
        {"abc", ",", {"abc"}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"a,b", "", {"a,b"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(splitList(k.text, k.sep), k.parts);
    }
}

TEST(ServerConfig, TranslateChainsReplacements) {
    struct Case {
        const char* from;
        const char* to;
        const char* text;
        const char* expected;
    };
    // The pairs apply one after another in the order of nameChars, each to the result of the one
    // before. With ab to bc, a becomes b by the first pair and c by the second; with ba to cb, the
    // pair for b has already passed when a becomes b.
    const Case cases[] = {
        {"aA", "AA", "abA", "AbA"},
        {"ab", "bc", "a", "c"},   // a -> b, and b is mapped further on
        {"ba", "cb", "a", "b"},   // b comes first, so a -> b stays
        {"ABC", "abc", "xAyCz", "xaycz"},
        {"", "", "abc", "abc"},
        // No counterpart: the character stays, nothing past nameCharsTo is read.
        {"abc", "A", "cab", "cAb"},
        {"\xE9", "e", "\xE9t\xE9", "ete"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        ServerConfig c;
        c.nameChars = k.from;
        c.nameCharsTo = k.to;
        EXPECT_EQ(c.translate(k.text), k.expected);
    }
}

// The login, the moderation words and the account words all take a name by
// this rule; the length is told before a character.
TEST(ServerConfig, TheNameRule) {
    // Nothing is loaded, so it does not matter that the file is missing.
    ServerConfig config("no-such-config.cfg");
    config.nameChars = "abcB_\xE9";
    // Fifteen characters pass and sixteen do not. The sixteen dashes break both rules and must be
    // reported as too long.
    const struct {
        std::string name;
        NameProblem problem;
    } cases[] = {
        {"", NameProblem::empty},
        {"a", NameProblem::none},
        {std::string(15, 'b'), NameProblem::none},
        {std::string(16, 'b'), NameProblem::tooLong},
        {std::string(16, '-'), NameProblem::tooLong},
        {"ab c", NameProblem::character},
        {"ab-", NameProblem::character},
        {"aC", NameProblem::character},  // case counts: only B is a letter here
        {"B\xE9_", NameProblem::none},   // any byte config.cfg lists
        {"\xE8", NameProblem::character},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config.nameProblem(c.name), c.problem);
    }
    // With no characters listed, the "a" accepted above is refused.
    config.nameChars.clear();
    EXPECT_EQ(config.nameProblem("a"), NameProblem::character);
}
