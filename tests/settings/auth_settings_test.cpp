/*
 * Writes small auth.cfg files into temporary folders, loads them with loadAuthSettings, and checks
 * both the settings that come back and what was printed on the console. Most tests go through
 * loadFrom, which pairs the two results in a Loaded. The cases cover well-formed files, the
 * optional passwords that survive broken game secrets, and the files that must be refused with one
 * line. The last test starts a TestServer instead, and searches its console and chat log for the
 * secrets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "settings/auth_settings.h"
#include "support/test_server.h"

using namespace support;

namespace {

// 40 lower-case digits for the 20 bytes of authKey. It must stay in step with kTestAuthKey, which
// GoodFiles compares the parsed key with; the bad keys further down are cut from it.
const char* const kKeyHex = "101e4c39b34391097db1817c32685a12127bfa67";  // kTestAuthKey

struct Loaded {
    AuthSettings settings;
    std::string console;
};

// With a null content nothing is written, so in a fresh folder the load meets a missing file.
// Tests that load twice from one folder count on the second write replacing the first auth.cfg.
Loaded loadFrom(const TempDir& dir, const std::string* content) {
    if (content) dir.write("auth.cfg", *content);
    Loaded out;
    platform::CapturingConsole console;
    out.settings.valid = true;  // a load must set it, not inherit it
    loadAuthSettings(dir.path + "auth.cfg", out.settings, console);
    out.console = console.text;
    return out;
}

// Counts line feeds, so text after the last one is not a line: "a\nb" gives 1.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(AuthSettings, GoodFiles) {
    const std::string variants[] = {
        std::string("authKey=") + kKeyHex + "\nhashPrefix=" + kTestHashPrefix +
            "\nhashSuffix=" + kTestHashSuffix + "\n",
        // CR LF line ends, upper-case digits, no final line feed, other
        // lines ignored, a value holding '='.
        std::string("# comment\r\nauthKey=") + "10684FB9C9F20747DC9D857C0C6B7051131CA49F" +
            "\r\nunknown=1\r\nhashSuffix=" + kTestHashSuffix + "\r\nhashPrefix=" +
            kTestHashPrefix,
    };
    for (const auto& content : variants) {
        TempDir dir;
        Loaded l = loadFrom(dir, &content);
        EXPECT_TRUE(l.settings.valid);
        EXPECT_EQ(l.settings.authKey, kTestAuthKey);
        EXPECT_EQ(l.settings.hashPrefix, kTestHashPrefix);
        EXPECT_EQ(l.settings.hashSuffix, kTestHashSuffix);
        // A good load is silent.
        EXPECT_EQ(l.console, "");
    }
    TempDir dir;
    // Only the first '=' separates name from value, so "hashPrefix==a=b" yields "=a=b". A
    // hashSuffix that is present but empty is accepted, unlike one that is missing.
    std::string withEquals = std::string("authKey=") + kKeyHex + "\nhashPrefix==a=b\nhashSuffix=\n";
    Loaded l = loadFrom(dir, &withEquals);
    EXPECT_TRUE(l.settings.valid);
    EXPECT_EQ(l.settings.hashPrefix, "=a=b");
    EXPECT_EQ(l.settings.hashSuffix, "");
}

// The database password is optional, never printed, and not lost with
// the game secrets: a server whose clients cannot log in may still share
// its bans.
TEST(AuthSettings, DatabasePasswordIsOptionalAndOutlivesBadGameSecrets) {
    const std::string game = std::string("authKey=") + kKeyHex + "\nhashPrefix=" +
                             kTestHashPrefix + "\nhashSuffix=" + kTestHashSuffix + "\n";
    TempDir dir;
    // The value holds a '=', a space and a byte outside ASCII, and ends in CR LF: just the line
    // end may be dropped.
    std::string with = game + "databasePassword=p=w \xE9\r\n";
    Loaded l = loadFrom(dir, &with);
    EXPECT_TRUE(l.settings.valid);
    EXPECT_EQ(l.settings.databasePassword, "p=w \xE9");
    std::string without = game;
    EXPECT_EQ(loadFrom(dir, &without).settings.databasePassword, "");
    // Has neither authKey nor hashSuffix, so the game secrets fail while the password on the first
    // line must still come through.
    std::string broken = "databasePassword=pw\nhashPrefix=x\n";
    Loaded b = loadFrom(dir, &broken);
    EXPECT_FALSE(b.settings.valid);
    EXPECT_EQ(b.settings.databasePassword, "pw");
    EXPECT_EQ(b.console.find("pw\n"), std::string::npos);
}

// The admin port's password likewise: the operator keeps the console while
// the game secrets are being fixed.
TEST(AuthSettings, AdminPasswordIsOptionalAndOutlivesBadGameSecrets) {
    const std::string game = std::string("authKey=") + kKeyHex + "\nhashPrefix=" +
                             kTestHashPrefix + "\nhashSuffix=" + kTestHashSuffix + "\n";
    TempDir dir;
    std::string with = game + "adminPassword=ad=min \xE9\r\n";
    EXPECT_EQ(loadFrom(dir, &with).settings.adminPassword, "ad=min \xE9");
    std::string without = game;
    EXPECT_EQ(loadFrom(dir, &without).settings.adminPassword, "");
    // Here the key is present but malformed, where the database test leaves it out; the password
    // must outlive both kinds of failure.
    std::string broken = "adminPassword=secret-one\nauthKey=zz\n";
    Loaded b = loadFrom(dir, &broken);
    EXPECT_FALSE(b.settings.valid);
    EXPECT_EQ(b.settings.adminPassword, "secret-one");
    EXPECT_EQ(b.console.find("secret-one"), std::string::npos);
}

TEST(AuthSettings, BadFilesFailClosedWithOneLineAndNoSecret) {
    // One refused file: `present` false means no file at all, and `says` is a piece of the line
    // the console must show.
    struct Case {
        const char* what;
        bool present;
        std::string content;
        const char* says;
    };
    const std::string prefix = std::string("hashPrefix=") + kTestHashPrefix + "\n";
    const std::string suffix = std::string("hashSuffix=") + kTestHashSuffix + "\n";
    const std::string key = std::string("authKey=") + kKeyHex + "\n";
    // Each case breaks one thing. Dropping two digits leaves 38; dropping one and adding "g" keeps
    // the length at 40, so only the digit check can refuse it; the leading space shows that values
    // are not trimmed. A misspelt "authkey" counts as an unknown line, hence "missing".
    const Case cases[] = {
        {"missing file", false, "", "cannot be opened"},
        {"no key", true, prefix + suffix, "authKey is missing"},
        {"no prefix", true, key + suffix, "hashPrefix is missing"},
        {"no suffix", true, key + prefix, "hashSuffix is missing"},
        {"key too short", true, "authKey=" + std::string(kKeyHex).substr(2) + "\n" + prefix + suffix,
         "authKey is not 40 hexadecimal digits"},
        {"key not hex", true, "authKey=" + std::string(kKeyHex).substr(1) + "g\n" + prefix + suffix,
         "authKey is not 40 hexadecimal digits"},
        {"key with a space", true, "authKey= " + std::string(kKeyHex) + "\n" + prefix + suffix,
         "authKey is not 40 hexadecimal digits"},
        {"names are case sensitive", true, "authkey=" + std::string(kKeyHex) + "\n" + prefix + suffix,
         "authKey is missing"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        Loaded l = loadFrom(dir, k.present ? &k.content : nullptr);
        EXPECT_FALSE(l.settings.valid);
        // Nothing is kept from a half-good file: "no key" supplies a proper prefix and suffix, yet
        // both must come back empty.
        EXPECT_EQ(l.settings.authKey, (std::array<std::uint8_t, 20>{}));
        EXPECT_TRUE(l.settings.hashPrefix.empty());
        EXPECT_TRUE(l.settings.hashSuffix.empty());
        EXPECT_EQ(lineCount(l.console), 1u) << l.console;
        EXPECT_NE(l.console.find(k.says), std::string::npos) << l.console;
        EXPECT_NE(l.console.find("auth.cfg"), std::string::npos) << l.console;
    }
}

// The whole start-up as main does it, console and chat log watched for the
// three secrets (and any large piece of the key).
TEST(AuthSettings, NoSecretReachesTheConsole) {
    const std::string keyLower = kKeyHex;
    std::string keyUpper = keyLower;
    // The cast to unsigned char keeps toupper defined for any char value.
    for (auto& c : keyUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Besides the whole key, its first 12 and last 14 digits are searched for, so a shortened
    // print is caught too. The upper-case piece matches the spelling in the malformed file.
    const std::string secrets[] = {keyLower, keyLower.substr(0, 12), keyLower.substr(26),
                                   keyUpper.substr(0, 12), kTestHashPrefix, kTestHashSuffix};

    auto good = defaultFiles();
    auto missing = defaultFiles();
    missing.erase("auth.cfg");
    auto malformed = defaultFiles();
    // 39 good digits and a "Z": the length is right and the last character alone spoils the key.
    malformed["auth.cfg"] = "authKey=" + keyUpper.substr(0, 39) + "Z\nhashPrefix=" +
                            kTestHashPrefix + "\nhashSuffix=" + kTestHashSuffix + "\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        bool valid;
    };
    const Case cases[] = {{"good", good, true}, {"missing", missing, false},
                          {"malformed", malformed, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TestServer ts(k.files);
        EXPECT_EQ(ts.auth.valid, k.valid);
        EXPECT_EQ(ts.config.authKeyValid, k.valid);
        // A registered login and a configuration reload print more lines.
        auto c = ts.connect();
        c->sendPayload(loginPayload("Bob", testPasswordHash("pw")));
        ts.nextFrame(*c);
        ts.server().runReloadJob();
        // The chat log is flushed before it is read, so that lines still held back are searched as
        // well.
        ts.server().flushChatLog();
        const std::string log = ts.dir.read("chat.log");
        // Proves that the login was really logged to the captured console, in the invalid cases
        // too; without it the searches below could pass on empty text.
        EXPECT_NE(ts.console.text.find("Login Bob"), std::string::npos);
        for (const auto& s : secrets) {
            EXPECT_EQ(ts.console.text.find(s), std::string::npos) << s;
            EXPECT_EQ(log.find(s), std::string::npos) << s;
        }
    }
}
