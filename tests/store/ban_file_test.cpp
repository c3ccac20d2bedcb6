/*
 * Checks how bans get to disk and back: fields are escaped so that a key or reason can hold any
 * byte, lists are saved as tab-separated lines, and loading reads them through a key translation
 * the caller supplies. Most tests write a file by hand or by a save, load it, and compare both the
 * list and the exact console text. Order matters to the file object, which remembers what its load
 * met: after skipped lines the next save first keeps a copy, and after a failed read saves are
 * refused. The rest covers a missing file and a full disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/server_config.h"
#include "store/ban_file.h"
#include "files/field_escape.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;

namespace {

// With this translation the keys come out of the file as they went in, so these tests see the file
// format alone.
const KeyOf kAsIs = [](const std::string& k) { return k; };

// Bans as the file holds them: a key and a reason, the rest unknown.
BanList banList(std::initializer_list<std::pair<std::string, std::string>> reasons) {
    BanList list;
    for (const auto& [key, reason] : reasons) {
        store::BanEntry& ban = list[key];
        ban.reason = reason;
        // The kind is worked out from the key and not stored in the file. Loading sets it too, and
        // the comparison of lists looks at it, so it must be set here for the two to be equal.
        ban.keyKind = store::banKeyKind(key);
    }
    return list;
}

std::string escaped(std::string_view s) {
    std::string out;
    appendEscaped(out, s);
    return out;
}

}  // namespace

TEST(FieldEscape, ControlBytesTabAndPercentAreHexOthersStay) {
    // The length is given in bytes, 13 in all. 0x7F and 0xE9 stay as they are: the escape covers
    // bytes below 0x20 and the percent sign, not everything unprintable.
    EXPECT_EQ(escaped(std::string("a\tb%c\r\n\x11\x03\x1f \x7f\xe9", 13)),
              "a%09b%25c%0D%0A%11%03%1F \x7f\xe9");
    // The length of 1 is needed: made from the literal alone, the string would end at its zero
    // byte and be empty.
    EXPECT_EQ(escaped(std::string("\0", 1)), "%00");
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"%41%2a%2A", "A**"},
        {"100%", "100%"},       // a '%' without two hex digits stands for itself
        {"%4", "%4"},
        {"%zz%%41", "%zz%A"},
        {"%%", "%%"},
        {"%00", std::string("\0", 1)},
    };
    // A '%' that begins no escape uses up just itself. In "%zz%%41" the first one stays, the next
    // is followed by '%' and stays too, and the third with "41" becomes 'A', which gives "%zz%A".
    for (const Case& c : cases) EXPECT_EQ(unescapeField(c.in), c.out) << c.in;
    // Any bytes come back as they were.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(unescapeField(escaped(all)), all);
}

TEST(BanFile, RoundTripsEveryByteOfKeysAndReasons) {
    TempDir dir;
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    const BanList bans = banList({
        {"griefer", "tab\there, 100% sure, \x11\xE0red\x11\x03, CR\r, LF\n"},
        {"-1062731519", ""},
        {"%41", "%zz"},
    });
    std::string error;
    ASSERT_TRUE(file.save(bans, error)) << error;
    // Lines come in byte order of the unescaped keys: '%' is 0x25, '-' 0x2D and 'g' 0x67. The key
    // "%41" is written as "%2541"; unescaped it would be read back as "A". Bans with nothing known
    // but a reason take the short form of two fields.
    EXPECT_EQ(dir.read("bans.txt"),
              "%2541\t%25zz\n"
              "-1062731519\t\n"
              "griefer\ttab%09here, 100%25 sure, %11\xE0red%11%03, CR%0D, LF%0A\n");
    // The list starts with an entry that is not in the file, to show that loading replaces what
    // was there and does not add to it.
    BanList loaded = banList({{"stale", "entry"}});
    EXPECT_TRUE(file.load(loaded, kAsIs));
    EXPECT_EQ(loaded, bans);
    EXPECT_EQ(console.text, "");
}

TEST(BanFile, HandWrittenLinesAreReadAsWellAsTheyCanBe) {
    TempDir dir;
    // CR LF, no tab, a raw second tab (the next field: a time that is not
    // a number), an empty line, the same key twice (the later wins), keys
    // that translate alike, empty later fields, no final LF.
    dir.write("bans.txt",
              "Bob\tfirst\r\nloner\r\n\r\nx\ta\tb\nbob\tsecond\nBOB\tthird\n100%\t50%\t");
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    BanList loaded;
    KeyOf lower = [](const std::string& k) {
        std::string out = k;
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    EXPECT_TRUE(file.load(loaded, lower));
    // Bob, bob and BOB become one key, and the last line in the file wins. The last line's empty
    // third field means "time not known" and is not an error, unlike the "b" in the line for x.
    EXPECT_EQ(loaded, banList({{"bob", "third"}, {"loner", ""}, {"100%", "50%"}}));
    // The empty line is counted though it holds nothing, which makes the line for x the fourth.
    // The notice about the .bad copy comes once, after the lines it is about.
    EXPECT_EQ(console.text,
              "bans.txt line 4: the time it was made (b) is not a number of seconds; skipped\n"
              "bans.txt had lines that were skipped; the file as it is will be kept in bans.txt.bad "
              "before it is rewritten\n");
}

TEST(BanFile, OldAndNewLinesMixedLoadWithTheirFieldsAndBadTimesAreReported) {
    TempDir dir;
    dir.write("bans.txt",
              "old\t as before\n"
              "temp\t spam\t1798458907\tServer\t1799063707\n"
              "10.20.0.0/16\t botnet\t1798458907\tAdmin\t\tnewer\tfields\n"
              "mute Loud\t caps\t1798458907\tAdmin\t1798462507\n"
              "bad\t r\t1798458907\tAdmin\tsoon\n"
              "past\t r\t1\tAdmin\t2\n");
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    ServerConfig config;
    config.nameChars = "L";
    config.nameCharsTo = "l";
    BanList loaded;
    // The real key function is used, so the 'L' in "mute Loud" is translated behind its prefix
    // while the range passes through unchanged.
    EXPECT_TRUE(file.load(loaded, [&](const std::string& k) { return store::banKeyOf(config, k); }));
    using store::BanKeyKind;
    // The file holds seconds and the list milliseconds: 1798458907 becomes 1798458907000. An end
    // of 0 stands for none, whether the field was empty or not there. Fields after the fifth are
    // ignored.
    const BanList expected = {
        {"old", {" as before", BanKeyKind::name, 0, "", 0}},
        {"temp", {" spam", BanKeyKind::name, 1798458907000, "Server", 1799063707000}},
        {"10.20.0.0/16", {" botnet", BanKeyKind::range, 1798458907000, "Admin", 0}},
        {"mute loud", {" caps", BanKeyKind::mute, 1798458907000, "Admin", 1798462507000}},
        // Loaded although its end has passed: the minute job expires it.
        {"past", {" r", BanKeyKind::name, 1000, "Admin", 2000}},
    };
    EXPECT_EQ(loaded, expected);
    // Just the first console line is compared here; the notice about the .bad copy follows it.
    EXPECT_EQ(console.text.substr(0, console.text.find('\n')),
              "bans.txt line 5: its end (soon) is not a number of seconds; skipped");
    // Written back in the new form; the older line stays short.
    std::string error;
    ASSERT_TRUE(file.save(loaded, error)) << error;
    // The line for "bad" is gone, and so are the two unknown fields after the range's end. A ban
    // with a known time is written with its end field even when that is empty, hence the tab at
    // the end of the first line.
    EXPECT_EQ(dir.read("bans.txt"),
              "10.20.0.0/16\t botnet\t1798458907\tAdmin\t\n"
              "mute loud\t caps\t1798458907\tAdmin\t1798462507\n"
              "old\t as before\n"
              "past\t r\t1\tAdmin\t2\n"
              "temp\t spam\t1798458907\tServer\t1799063707\n");
}

TEST(BanFile, AMillionLinesOfOneKeyAreOneBan) {
    TempDir dir;
    std::string text;
    // Memory for the result must follow the number of keys and not of lines: about 7 MB of text
    // ends as two entries.
    for (int i = 0; i < 1000000; ++i) text += "same\tr\n";
    text += "same\tlast\nother";  // and no final line feed
    dir.write("bans.txt", text);
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    BanList loaded;
    EXPECT_TRUE(file.load(loaded, kAsIs));
    // "last" shows that the later line still wins after so many, and "other" that a final line
    // with neither tab nor line feed is not lost.
    EXPECT_EQ(loaded, banList({{"same", "last"}, {"other", ""}}));
    EXPECT_EQ(console.text, "");
}

TEST(BanFile, OverlongLineIsSkippedAndKeptInABadCopy) {
    TempDir dir;
    const std::string original = "a\tx\n" + std::string(70000, 'y') + "\nb\ty\n";
    dir.write("bans.txt", original);
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    BanList loaded;
    EXPECT_TRUE(file.load(loaded, kAsIs));
    // The line of 70000 bytes is dropped up to its line feed, so reading picks up again at "b" and
    // no tail of it is taken for a ban.
    EXPECT_EQ(loaded, banList({{"a", "x"}, {"b", "y"}}));
    EXPECT_EQ(console.text,
              "bans.txt line 2: longer than 65536 bytes; skipped\n"
              "bans.txt had lines that were skipped; the file as it is will be kept in "
              "bans.txt.bad before it is rewritten\n");
    // Loading leaves the disk alone; the copy is made by the save, just before the skipped line
    // would be lost.
    EXPECT_FALSE(dir.exists("bans.txt.bad"));
    std::string error;
    ASSERT_TRUE(file.save(loaded, error));
    EXPECT_EQ(dir.read("bans.txt.bad"), original);
    EXPECT_EQ(dir.read("bans.txt"), "a\tx\nb\ty\n");
    // Only once: the next save leaves the copy alone.
    dir.write("bans.txt.bad", "kept");
    ASSERT_TRUE(file.save(loaded, error));
    // By now bans.txt holds the cleaned list. A second copy would put that over the damaged
    // original, the one place where the skipped line still exists.
    EXPECT_EQ(dir.read("bans.txt.bad"), "kept");
}

TEST(BanFile, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    // A directory under the file's name makes reading fail without any change of permissions,
    // which a privileged user would get past.
    std::filesystem::create_directory(dir.path + "bans.txt");
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    BanList loaded;
    EXPECT_FALSE(file.load(loaded, kAsIs));
    EXPECT_TRUE(loaded.empty());
    EXPECT_NE(console.text.find("bans.txt cannot be read ("), std::string::npos) << console.text;
    std::string error;
    // The refusal rests on the failed load, not on the list given. A list in memory after such a
    // load lacks the bans on disk, and saving it would wipe them out.
    EXPECT_FALSE(file.save(banList({{"a", "b"}}), error));
    EXPECT_EQ(error, "it could not be read at start, so it is not overwritten before a restart");
}

TEST(BanFile, MissingFileIsEmptyAndCreatedByTheFirstSave) {
    TempDir dir;
    platform::CapturingConsole console;
    BanFile file(platform::systemFiles(), console, "bans.txt", dir.path + "bans.txt");
    BanList loaded;
    // No file is a normal first start and loads as true with an empty list; were it treated like
    // an unreadable one, no save could ever create it.
    EXPECT_TRUE(file.load(loaded, kAsIs));
    EXPECT_TRUE(loaded.empty());
    EXPECT_FALSE(dir.exists("bans.txt"));
    std::string error;
    // Saving an empty list still writes a file, of zero bytes.
    ASSERT_TRUE(file.save({}, error));
    EXPECT_TRUE(dir.exists("bans.txt"));
    EXPECT_EQ(dir.read("bans.txt"), "");
}

TEST(BanFile, FailedSaveLeavesTheOldFile) {
    TempDir dir;
    dir.write("bans.txt", "old\treason\n");
    TestFiles files;
    // The new line, "new", a tab, 15 bytes of reason and a line feed, needs 20 bytes, so the write
    // fails with part of it done.
    files.spaceLeft = 5;
    platform::CapturingConsole console;
    BanFile file(files, console, "bans.txt", dir.path + "bans.txt");
    std::string error;
    EXPECT_FALSE(file.save(banList({{"new", "a longer reason"}}), error));
    EXPECT_EQ(error, "No space left on device");
    // The text goes to a .tmp file first and takes the old file's place only when complete. The
    // failed one is removed, so no half-written file is left behind.
    EXPECT_EQ(dir.read("bans.txt"), "old\treason\n");
    EXPECT_FALSE(dir.exists("bans.txt.tmp"));
}
