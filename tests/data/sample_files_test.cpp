// The sample installation in data/ must work as shipped: every file loads
// with the server's own loaders, every text the server sends exists in both
// languages, and the configured administrator can log in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings/auth_settings.h"
#include "accounts/sha1.h"
#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "world/language_table.h"
#include "settings/server_config.h"
#include "platform/console.h"
#include "settings/server_settings.h"
#include "support/test_server.h"

namespace {

const std::string kData = KORVAK_DATA_DIR "/";

std::string readDataFile(const std::string& name) {
    std::ifstream f(kData + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> sampleFiles() {
    std::map<std::string, std::string> files;
    for (const char* name : {"config.cfg", "auth.cfg", "whitelist.txt", "lang.ini", "medals.cfg", "msglist.txt"})
        files[name] = readDataFile(name);
    return files;
}

// Every text index the server looks up (kick reasons, replies, the pieces
// of lines built around names and numbers).
std::vector<int> usedTextIndexes() {
    std::vector<int> v;
    for (int i = 1; i <= 58; ++i)
        if (i != 10 && i != 11 && i != 25) v.push_back(i);
    return v;
}

// The password that whitelist.txt gives `name` (lines come in pairs).
std::string whitelistPassword(const std::string& name) {
    std::istringstream in(readDataFile("whitelist.txt"));
    std::string n, pw;
    while (std::getline(in, n) && std::getline(in, pw))
        if (n == name) return pw;
    ADD_FAILURE() << name << " is not in whitelist.txt";
    return "";
}

struct SampleConfig : ::testing::Test {
    void SetUp() override {
        config.load();
        loadAuthSettings(kData + "auth.cfg", auth, console);
        config.useAuthSettings(&auth);
    }
    platform::CapturingConsole console;
    ServerConfig config{kData + "config.cfg"};
    AuthSettings auth;
};

TEST_F(SampleConfig, ConfigAndAuthSettingsLoad) {
    EXPECT_GT(config.minClientVersion, 0);
    ASSERT_EQ(config.adminNames.size(), 1u);
    EXPECT_FALSE(config.adminNames[0].empty());
    EXPECT_EQ(config.nameChars.size(), config.nameCharsTo.size());
    // Upper case folds to lower case, and a folded name folds no further.
    EXPECT_EQ(config.translate("AbcXYZ09_"), "abcxyz09_");
    EXPECT_EQ(config.translate("\xC1rp\xC1" "d"), "\xE1rp\xE1" "d");  // Árpád in the clients' charset
    const std::string folded = config.translate(config.nameChars);
    EXPECT_EQ(config.translate(folded), folded);
    for (char c : folded) EXPECT_NE(config.nameChars.find(c), std::string::npos);
    // Filter words match a lowercased copy of the text, so a word with a
    // capital letter, or an empty one, would never work as meant.
    ASSERT_FALSE(config.filterWords.empty());
    for (const auto& w : config.filterWords) {
        EXPECT_FALSE(w.empty());
        for (char c : w) EXPECT_FALSE(c >= 'A' && c <= 'Z') << w;
    }
    ASSERT_FALSE(config.filterReplacements.empty());
    for (const auto& r : config.filterReplacements) EXPECT_FALSE(r.empty());

    EXPECT_TRUE(auth.valid) << console.text;
    EXPECT_TRUE(config.authKeyValid);
    EXPECT_EQ(auth.hashPrefix.size(), 23u);
    EXPECT_EQ(auth.hashSuffix.size(), 26u);
    EXPECT_EQ(console.text.find(auth.hashPrefix), std::string::npos);
}

TEST_F(SampleConfig, WhitelistHoldsTheAdministratorAndOnePlayer) {
    Whitelist whitelist(kData + "whitelist.txt");
    whitelist.load(config, auth, console);
    EXPECT_NE(console.text.find("loaded 2 players from whitelist\n"), std::string::npos) << console.text;
    const std::string admin = config.adminNames[0];
    std::string hash;
    ASSERT_TRUE(whitelist.find(config.translate(admin), hash));
    const std::string salted = auth.hashPrefix + whitelistPassword(admin) + auth.hashSuffix;
    EXPECT_EQ(hash, sha1Hex(salted.data(), salted.size()));
    // Every shipped password is public: each entry is named until changed.
    for (const char* name : {"Admin", "Bence"})
        EXPECT_NE(console.text.find("Warning: " + std::string(name) + " in " + whitelist.fileName +
                                    " still has the sample password"),
                  std::string::npos)
            << console.text;
}

TEST(SampleFiles, ServerCfgTurnsOnTheBanAndRecordFilesModerationAndTheLoginLock) {
    platform::CapturingConsole console;
    ServerSettings settings;
    loadServerSettings(platform::systemFiles(), kData + "server.cfg", settings, console);
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(settings.banFile, "bans.txt");
    EXPECT_EQ(settings.recordFile, "players.txt");
    EXPECT_EQ(settings.moderation, 1u);
    EXPECT_EQ(settings.loginFailureLimit, 5u);
    EXPECT_EQ(settings.staffFile, "staff.cfg");
}

TEST(SampleFiles, TheStaffFileLoadsItsModeratorWhoIsARegisteredPlayer) {
    auto files = sampleFiles();
    files["server.cfg"] = "staffFile=staff.cfg\n";
    files["staff.cfg"] = readDataFile("staff.cfg");
    support::TestServer ts(files);
    const staff::Member* bence = ts.server().staff.book.member("Bence");
    ASSERT_NE(bence, nullptr) << ts.console.text;
    EXPECT_EQ(bence->role, "moderator");
    std::string hash;
    EXPECT_TRUE(ts.server().findAccount(ts.config.translate("Bence"), hash));
    EXPECT_EQ(ts.console.text.find("staff.cfg"), std::string::npos) << ts.console.text;
}

TEST(SampleFiles, MessageListLoads) {
    platform::CapturingConsole console;
    MessageList list(kData + "msglist.txt");
    list.load(console);
    EXPECT_EQ(console.text, "loaded " + std::to_string(list.lines.size()) + " messages\n");
    EXPECT_GE(list.lines.size(), 3u);
    for (const auto& line : list.lines) {
        EXPECT_FALSE(line.empty());
        // Sent behind a two-byte colour code in one 255-byte string.
        EXPECT_LE(line.size(), 253u) << line;
    }
}

TEST(SampleFiles, MedalsCoverEveryMedalTheServerAwards) {
    support::TestServer ts(sampleFiles());
    const auto& medals = ts.server().medals;
    std::vector<std::uint16_t> codes = {0x5053};  // SP
    for (int i = 1; i <= 9; ++i) codes.push_back(static_cast<std::uint16_t>(0x304B + (i << 8)));  // K1..K9
    for (auto code : codes) {
        auto it = medals.find(code);
        ASSERT_NE(it, medals.end()) << std::hex << code;
        EXPECT_FALSE(it->second.empty());
    }
}

class SampleTexts : public ::testing::Test {
protected:
    void SetUp() override { table.load(kData + "lang.ini", console); }
    const std::string& text(int language, int index) const { return table.text(language, index); }
    platform::CapturingConsole console;
    LanguageTable table;
};

TEST_F(SampleTexts, EveryUsedIndexExistsInEnglishAndHungarian) {
    EXPECT_EQ(console.text, "");  // no line of the file was ignored
    for (int language : {0, 14}) {
        for (int index : usedTextIndexes()) {
            const std::string& t = text(language, index);
            EXPECT_NE(t, missingText) << "language " << language << " text " << index;
            EXPECT_FALSE(t.empty()) << "language " << language << " text " << index;
            // Joined with names and numbers into one 255-byte string.
            EXPECT_LT(t.size(), 200u) << "language " << language << " text " << index;
            EXPECT_EQ(t.find('\r'), std::string::npos);
        }
    }
    EXPECT_NE(text(0, 7), text(14, 7));  // Hungarian really is a translation
}

TEST_F(SampleTexts, HungarianIsInTheClientsSingleByteCharacterSet) {
    const std::string raw = readDataFile("lang.ini");
    // é is the byte 0xE9; UTF-8 would have written C3 A9 (and ő, ű as C5 ..).
    EXPECT_NE(raw.find('\xE9'), std::string::npos);
    EXPECT_NE(raw.find('\xF5'), std::string::npos);  // ő
    EXPECT_EQ(raw.find('\xC3'), std::string::npos);
    EXPECT_EQ(raw.find('\xC5'), std::string::npos);
}

// The server joins texts directly with names, numbers and ban reasons, so
// the spaces at their edges make the lines read right.
TEST_F(SampleTexts, SpacesWhereTextsMeetNamesAndNumbers) {
    // Followed directly by a name or a number.
    const std::vector<int> endWithSpace = {8, 12, 16, 27, 29, 38, 39, 42, 43, 47, 52};
    // Directly after a name or a number.
    const std::vector<int> startWithSpace = {19, 20, 21, 35, 36, 39, 40, 46, 49};
    // Followed by a reason, which brings its own leading space.
    const std::vector<int> noTrailingSpace = {20, 22, 34, 35};
    for (int language : {0, 14}) {
        for (int i : endWithSpace) EXPECT_EQ(text(language, i).back(), ' ') << language << "/" << i;
        for (int i : startWithSpace) EXPECT_EQ(text(language, i).front(), ' ') << language << "/" << i;
        for (int i : noTrailingSpace) EXPECT_NE(text(language, i).back(), ' ') << language << "/" << i;
        // The victim's line already puts a space after the killer's name.
        EXPECT_NE(text(language, 30).front(), ' ') << language;
    }
    // A kick without a reason, as the kicked player reads it.
    EXPECT_EQ("Admin" + text(0, 20) + text(0, 19), "Admin kicked you: (no reason given)");
    EXPECT_EQ(text(0, 38) + "Bob" + text(0, 39) + "10" + text(0, 40),
              "You challenged Bob to a 1v1 duel to 10 kills.");
}

TEST(SampleInstallation, AdministratorLogsInWithTheWhitelistPassword) {
    support::TestServer ts(sampleFiles());
    const std::string admin = ts.config.adminNames.at(0);
    const std::string salted = ts.auth.hashPrefix + whitelistPassword(admin) + ts.auth.hashSuffix;
    auto c = ts.connect();
    c->sendPayload(support::loginPayload(admin, sha1Hex(salted.data(), salted.size()),
                                         ts.config.minClientVersion, 0, 200, 0, 4000,
                                         static_cast<std::int32_t>(ts.config.mainVariant)));
    auto accepted = ts.nextFrameOfType(*c, 1);
    ASSERT_EQ(accepted.size(), 29u) << ts.console.text;
    auto welcome = ts.nextFrame(*c);
    ASSERT_FALSE(welcome.empty());
    EXPECT_EQ(welcome[0], 4);
    const auto& lang = ts.server().languages;
    EXPECT_NE(support::stringOf(welcome).find("\x11\x01" + lang.text(0, 8) + "\x11\x03" + admin + "\x11\x01" +
                                              lang.text(0, 9)),
              std::string::npos);
    ASSERT_EQ(ts.server().clients.size(), 1u);
    EXPECT_TRUE(ts.context(0).loggedIn);
    EXPECT_TRUE(ts.context(0).registered);
    EXPECT_TRUE(ts.context(0).isAdmin);
}

}  // namespace
