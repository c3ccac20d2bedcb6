/*
 * Checks how the text of server.cfg becomes a ServerSettings and which console lines report its
 * problems. Most tests go through loadText, which gives each call its own folder, settings and
 * console, so a result depends only on the text passed in. The number parser is also called
 * directly, and two tests walk settingRows(), so a row added to that table is covered without a
 * change here. Console text is mostly compared whole, so an extra line fails a test just as a
 * missing one does.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/server_settings.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct Loaded {
    ServerSettings settings;
    std::string console;
};

// A null pointer means that no server.cfg is written at all, while a pointer to an empty string
// writes an empty file.
Loaded loadText(const std::string* content) {
    TempDir dir;
    if (content) dir.write("server.cfg", *content);
    Loaded out;
    platform::CapturingConsole console;
    loadServerSettings(platform::systemFiles(), dir.path + "server.cfg", out.settings, console);
    out.console = console.text;
    return out;
}

}  // namespace

TEST(ServerSettings, MissingOrEmptyFileKeepsDefaultsSilently) {
    const std::string empty;
    // The note hides a well-formed banFile assignment behind '#', so an empty banFile proves the
    // line was skipped. The last line has no '=' and is passed over silently, unlike an unknown
    // name that has one.
    const std::string onlyNotes = "# banFile=bans.txt\n\nno equals sign here\r\n";
    // The cast gives the list a single element type; a bare nullptr beside two string pointers
    // would not compile.
    for (const std::string* content : {static_cast<const std::string*>(nullptr), &empty, &onlyNotes}) {
        Loaded l = loadText(content);
        EXPECT_EQ(l.settings.banFile, "");
        EXPECT_EQ(l.settings.recordFile, "");
        EXPECT_EQ(l.console, "");
    }
}

TEST(ServerSettings, ReadsValuesLikeAuthCfg) {
    // CR LF, a value holding '=', no final line feed, the later of two wins,
    // an empty value is the default.
    const std::string text =
        "banFile=old.txt\r\nrecordFile=a=b.txt\r\nbanFile=bans.txt\r\nrecordFile=\r\n"
        "recordFile=players.txt";
    Loaded l = loadText(&text);
    EXPECT_EQ(l.settings.banFile, "bans.txt");
    EXPECT_EQ(l.settings.recordFile, "players.txt");
    // The value holding '=' is overwritten by later lines, so its acceptance shows only as silence
    // here.
    EXPECT_EQ(l.console, "");

    // A later empty value undoes an earlier one: bans.txt does not survive the second line.
    const std::string cleared = "banFile=bans.txt\nbanFile=\n";
    EXPECT_EQ(loadText(&cleared).settings.banFile, "");
}

TEST(ServerSettings, EachProblemIsOneLineWithItsNumber) {
    const std::string text = "# notes\n"
                             "banFlie=bans.txt\n"                    // a typo
                             "BanFile=bans.txt\n"                    // names are case-sensitive
                             "recordFile=whitelist.txt\n"            // would destroy the whitelist
                             + std::string(5000, 'x') + "=1\n"       // overlong
                             "banFile=bans.txt\n";
    Loaded l = loadText(&text);
    EXPECT_EQ(l.console,
              "server.cfg line 2: unknown setting \"banFlie\", ignored\n"
              "server.cfg line 3: unknown setting \"BanFile\", ignored\n"
              "server.cfg line 4: recordFile must not name one of the server's own files; "
              "using the default, empty\n"
              "server.cfg line 5: longer than 4096 bytes, ignored\n");
    EXPECT_EQ(l.settings.banFile, "bans.txt");
    EXPECT_EQ(l.settings.recordFile, "");
}

TEST(ServerSettings, BinaryNameIsShownShortened) {
    // With 302 bytes before the line feed the line is under the 4096 limit, so it is reported as
    // an unknown name, cut to 64 bytes that are printed unescaped.
    const std::string text = std::string(300, '\x01') + "=1\n";
    Loaded l = loadText(&text);
    EXPECT_EQ(l.console,
              "server.cfg line 1: unknown setting \"" + std::string(64, '\x01') + "\", ignored\n");
}

TEST(ServerSettings, UnreadableFileKeepsDefaults) {
    TempDir dir;
    // A directory under the file's name exists but cannot be read as a file. Unlike a missing
    // file, that is reported.
    std::filesystem::create_directory(dir.path + "server.cfg");
    ServerSettings settings;
    platform::CapturingConsole console;
    loadServerSettings(platform::systemFiles(), dir.path + "server.cfg", settings, console);
    EXPECT_EQ(settings.banFile, "");
    EXPECT_NE(console.text.find("server.cfg cannot be read ("), std::string::npos) << console.text;
}

// The largest accepted case has 19 digits and is above the signed 64-bit maximum, so the parser
// must work unsigned; one more digit passes 18446744073709551615 and is refused.
TEST(ServerSettings, NumberValues) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"65535", true, 65535},
        {"0012", true, 12},
        {"9999999999999999999", true, 9999999999999999999ull},
        {"99999999999999999999", false, 0},  // past 64 bits
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t v = 0;
        EXPECT_EQ(parseSettingNumber(c.text, v), c.ok) << c.text;
        // After a refusal the content of v is not checked, so callers should rely on the return
        // value alone.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Every number row, through the reader: its bounds are taken, one past
// them is refused with one line and the default kept.
TEST(ServerSettings, NumberRowsKeepToTheirBounds) {
    for (const SettingRow& row : settingRows()) {
        if (row.kind != SettingKind::Number) continue;
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        for (std::uint64_t ok : {row.min, row.max}) {
            const std::string text = name + "=" + std::to_string(ok) + "\n";
            Loaded l = loadText(&text);
            EXPECT_EQ(l.settings.*row.number, ok);
            EXPECT_EQ(l.console, "");
        }
        std::vector<std::string> bad = {"x", "-1", " 1"};
        // The two guards keep the arithmetic from wrapping: UINT64_MAX + 1 would become 0 and 0 -
        // 1 would become UINT64_MAX, neither of which is one past the bound.
        if (row.max < UINT64_MAX) bad.push_back(std::to_string(row.max + 1));
        if (row.min > 0) bad.push_back(std::to_string(row.min - 1));
        for (const std::string& value : bad) {
            const std::string text = name + "=" + std::to_string(row.max) + "\n" + name + "=" + value;
            Loaded l = loadText(&text);
            EXPECT_EQ(l.settings.*row.number, row.numberDefault) << value;
            EXPECT_EQ(l.console, "server.cfg line 2: " + name + " must be a whole number from " +
                                     std::to_string(row.min) + " to " + std::to_string(row.max) +
                                     "; using the default, " +
                                     std::to_string(row.numberDefault) + "\n")
                << value;
        }
    }
}

TEST(ServerSettings, AChoiceTakesOnlyItsWords) {
    std::string text = "textEncoding=windows-1250\n";
    EXPECT_EQ(loadText(&text).settings.textEncoding, "windows-1250");
    text = "textEncoding=iso-8859-2\ntextEncoding=utf-8\n";
    Loaded l = loadText(&text);
    EXPECT_EQ(l.settings.textEncoding, "latin1");
    EXPECT_EQ(l.console, "server.cfg line 2: textEncoding must be one of latin1, windows-1250, "
                         "iso-8859-2; using the default, latin1\n");
    EXPECT_EQ(ServerSettings{}.textEncoding, "latin1");
}

// The guide's table of server.cfg has one line per row of the settings
// table, written from the row.
TEST(ServerSettings, GuideListsEverySetting) {
    // If the guide cannot be opened, the text stays empty and each row fails below.
    std::ifstream in(std::string(KORVAK_DATA_DIR) + "/../docs/operating.md", std::ios::binary);
    std::stringstream guide;
    guide << in.rdbuf();
    for (const SettingRow& row : settingRows()) {
        std::string kind, def;
        switch (row.kind) {
            case SettingKind::Number:
                kind = "number, " + std::to_string(row.min) + " to " + std::to_string(row.max);
                def = std::to_string(row.numberDefault);
                break;
            case SettingKind::Path:
                kind = "path";
                // An empty default is written as the plain word empty, without backquotes.
                // textDefault is dereferenced, so it must not be null for a path, text or choice
                // row.
                def = *row.textDefault ? std::string("`") + row.textDefault + "`" : "empty";
                break;
            case SettingKind::Text:
                kind = "text";
                def = *row.textDefault ? std::string("`") + row.textDefault + "`" : "empty";
                break;
            case SettingKind::Choice: {
                kind = "one of `";
                // The words are separated by single spaces in the row, so "latin1 windows-1250"
                // becomes `latin1`, `windows-1250` in the guide.
                for (char c : std::string(row.choices)) kind += c == ' ' ? std::string("`, `") : std::string(1, c);
                kind += "`";
                def = std::string("`") + row.textDefault + "`";
                break;
            }
        }
        const std::string line =
            std::string("| `") + row.name + "` | " + kind + " | " + def + " | " + row.what + " |";
        // The line feed is part of the search, so text after the last column, even a carriage
        // return, fails the match.
        EXPECT_NE(guide.str().find(line + "\n"), std::string::npos)
            << "docs/operating.md lacks the line\n" << line;
    }
}
