#include <gtest/gtest.h>

#include "world/language_table.h"
#include "platform/console.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct Loaded {
    LanguageTable table;
    std::string console;
};

Loaded loadText(const std::string& content) {
    TempDir dir;
    dir.write("lang.ini", content);
    platform::CapturingConsole console;
    Loaded out;
    out.table.load(dir.path + "lang.ini", console);
    out.console = console.text;
    return out;
}

}  // namespace

TEST(LanguageTable, MissingFileLeavesTheTableEmptyAndSilent) {
    TempDir dir;
    platform::CapturingConsole console;
    LanguageTable t;
    t.load(dir.path + "lang.ini", console);
    EXPECT_TRUE(t.languages.empty());
    EXPECT_EQ(t.text(0, 0), "TSLERR");
    EXPECT_EQ(t.text(14, 31), "TSLERR");
    EXPECT_EQ(t.text(-1, -1), "TSLERR");
    EXPECT_EQ(console.text, "");
}

TEST(LanguageTable, LinesAreReadAsTheFileSaysThem) {
    Loaded l = loadText(
        "1=before any header\r\n"
        "[0]\n"
        "5=\n"
        "7=a=b\n"
        "x=1\n"
        "3=old\n"
        "3=new\n"
        "  12=spaced index\n"
        "4= keeps leading space\n"
        "=\n"
        "[\n"
        "a\n"
        "; comment without equals\n"
        "# hash=stored\n"
        "8=\x11\x01" "colour \xE9\r\n"
        "9=end");
    struct Case { int index; std::string text; };
    const Case cases[] = {
        {1, "before any header"},
        {5, ""},
        {7, "a=b"},
        {0, "stored"},  // "# hash=stored" comes after "x=1" and wins index 0
        {3, "new"},
        {12, "spaced index"},
        {4, " keeps leading space"},
        {8, "\x11\x01" "colour \xE9"},
        {9, "end"},
        {2, ""},   // inside the table, never given
        {13, "TSLERR"},
    };
    for (const auto& c : cases) EXPECT_EQ(l.table.text(0, c.index), c.text) << "index " << c.index;
    EXPECT_EQ(l.table.languages.size(), 1u);
    EXPECT_EQ(l.console, "");
}

TEST(LanguageTable, FallsBackToLanguageZeroOnlyBeyondTheTable) {
    Loaded l = loadText("[0]\n1=zero one\n2=zero two\n40=zero forty\n[14]\n31=a\n1=fourteen one\n");
    ASSERT_EQ(l.table.languages.size(), 15u);
    EXPECT_EQ(l.table.text(14, 31), "a");
    EXPECT_EQ(l.table.text(14, 1), "fourteen one");
    EXPECT_EQ(l.table.text(14, 40), "TSLERR");  // language 14 exists, lacks it
    EXPECT_EQ(l.table.text(14, 2), "");        // inside its list, never given
    EXPECT_EQ(l.table.text(7, 1), "TSLERR");   // created empty by [14]
    EXPECT_EQ(l.table.text(0, 41), "TSLERR");
    EXPECT_EQ(l.table.text(20, 2), "zero two");
    EXPECT_EQ(l.table.text(-3, 1), "zero one");
    EXPECT_EQ(l.table.text(0, -1), "TSLERR");
}

TEST(LanguageTable, OnlyFourteenGivesTslerrInLanguageZero) {
    Loaded l = loadText("[14]\n31=a\n");
    EXPECT_EQ(l.table.text(0, 41), "TSLERR");
    EXPECT_EQ(l.table.text(14, 31), "a");
    EXPECT_EQ(l.table.text(20, 31), "TSLERR");
}

TEST(LanguageTable, ALineLongerThan2047CharactersEndsTheReading) {
    std::string longText(2048 - 2, 'x');  // "1=" + 2046 = a 2048-character line
    Loaded l = loadText("1=" + longText + "\n2=after\n");
    EXPECT_EQ(l.table.text(0, 1), std::string(2045, 'x'));
    EXPECT_EQ(l.table.text(0, 2), "TSLERR");

    // 2047 characters is still a whole line, also with CR LF after it.
    std::string fits(2047 - 2, 'y');
    Loaded ok = loadText("1=" + fits + "\r\n2=after\n");
    EXPECT_EQ(ok.table.text(0, 1), fits);
    EXPECT_EQ(ok.table.text(0, 2), "after");
}

TEST(LanguageTable, OutOfRangeNumbersAreIgnoredWithALine) {
    Loaded l = loadText(
        "1=one\n"                 // line 1
        "4095=top\n"              // line 2: the last index kept
        "4096=too far\n"          // line 3
        "2000000000=x\n"          // line 4
        "-1=negative\n"           // line 5
        "99999999999999999999=y\n"  // line 6: beyond any integer
        "[255]\n"                 // line 7: the last language kept
        "2=in 255\n"              // line 8
        "[2000000000]\n"          // line 9
        "1=lost with its section\n"  // line 10
        "[-1]\n"                  // line 11
        "1=lost too\n"            // line 12
        "[0]\n"                   // line 13
        "2=two\n");               // line 14
    EXPECT_EQ(l.table.text(0, 1), "one");
    EXPECT_EQ(l.table.text(0, 2), "two");
    EXPECT_EQ(l.table.text(0, 4095), "top");
    EXPECT_EQ(l.table.text(255, 2), "in 255");
    EXPECT_EQ(l.table.languages.size(), 256u);
    EXPECT_EQ(l.table.languages[0].size(), 4096u);
    EXPECT_EQ(l.console,
              "lang.ini line 3 ignored: text index outside 0 to 4095\n"
              "lang.ini line 4 ignored: text index outside 0 to 4095\n"
              "lang.ini line 5 ignored: text index outside 0 to 4095\n"
              "lang.ini line 6 ignored: text index outside 0 to 4095\n"
              "lang.ini line 9 ignored: language outside 0 to 255\n"
              "lang.ini line 10 ignored: language outside 0 to 255\n"
              "lang.ini line 11 ignored: language outside 0 to 255\n"
              "lang.ini line 12 ignored: language outside 0 to 255\n");
}

TEST(LanguageTable, TheServerLoadsLangIniFromItsFolder) {
    TestServer ts;
    Client c;
    c.language = 14;
    EXPECT_EQ(ts.server().text(c, 31), "H31");
    c.language = 0;
    EXPECT_EQ(ts.server().text(c, 58), "T58");
    EXPECT_EQ(ts.server().text(c, 59), "TSLERR");
}
