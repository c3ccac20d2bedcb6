// The check of an installation: the sample installation is clean, and each
// damaged file is named with its line, the exit status 1, and not a byte
// of the folder changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/console.h"
#include "platform/files.h"
#include "shell/installation_check.h"
#include "support/test_server.h"

using namespace support;

namespace {

// Every file of the folder and its bytes.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    // Sorted by name, so two snapshots compare equal whatever order the folder is listed in.
    // Comparing them shows a file added or removed as well as changed bytes.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        out[e.path().filename().string()] = dir.read(e.path().filename().string());
    return out;
}

struct Checked {
    int status = -1;
    std::string lines;
};

// Runs the check on the real files of dir and captures its lines. The label "the folder" stands in
// the closing line instead of dir.path, so the expected text does not depend on where the
// temporary folder lies.
Checked check(const TempDir& dir) {
    platform::CapturingConsole out;
    Checked c;
    c.status = checkInstallation(platform::systemFiles(), dir.path, "the folder", out);
    c.lines = out.text;
    return c;
}

// The test installation with its ban and record files and a database, so
// that every file the check reads is there to damage.
std::map<std::string, std::string> fullInstallation() {
    // Starts from the default files, then sets server.cfg and the three files it names. A row of
    // the damage table that replaces server.cfg therefore also drops these names.
    auto files = defaultFiles();
    // Only the first = separates name from value, so the database value is host=/nowhere. The
    // check of the undamaged set prints no line about that host.
    files["server.cfg"] = "banFile=bans.txt\nrecordFile=players.txt\ndatabase=host=/nowhere\nstaffFile=staff.cfg\n";
    files["staff.cfg"] = "staff Bob helper\n";
    // Fields are separated by tabs, and the third is the time in seconds; the damage table puts
    // "yesterday" there.
    files["bans.txt"] = "griefer\tspam\t1798458907\tServer\t0\n";
    files["players.txt"] = "bob\t12\t314B\n";
    return files;
}

}  // namespace

// Warnings alone leave the status at 0. The whole output is compared, so the lines and the closing
// count, three from auth.cfg plus two from whitelist.txt, must change together with the sample
// files.
TEST(InstallationCheck, TheSampleInstallationHasNoProblemsOnlyItsSampleSecrets) {
    TempDir dir;
    for (const char* name : {"auth.cfg", "config.cfg", "lang.ini", "medals.cfg", "msglist.txt", "server.cfg",
                             "staff.cfg", "whitelist.txt"}) {
        std::ifstream in(std::string(KORVAK_DATA_DIR "/") + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        dir.write(name, bytes.str());
    }
    const auto before = snapshot(dir);
    Checked c = check(dir);
    EXPECT_EQ(c.status, 0) << c.lines;
    EXPECT_EQ(c.lines,
              "auth.cfg line 3: warning: authKey is the sample's: put in the game clients' own value\n"
              "auth.cfg line 4: warning: hashPrefix is the sample's: put in the game clients' own value\n"
              "auth.cfg line 5: warning: hashSuffix is the sample's: put in the game clients' own value\n"
              "whitelist.txt line 2: warning: Admin has the sample password\n"
              "whitelist.txt line 4: warning: Bence has the sample password\n"
              "no problems, 5 warnings in the folder\n");
    EXPECT_EQ(snapshot(dir), before);
}

// Where something is given twice, the check names the one that is lost, and the files differ in
// which that is. In auth.cfg and lang.ini the later one wins, so the earlier line is reported; in
// whitelist.txt the first entry wins, so the later one is reported. ADMIN counts there as the same
// name as Admin.
TEST(InstallationCheck, EachDamageIsNamedByFileAndLineAndNothingIsWritten) {
    // Forty hexadecimal digits, the form authKey must have, so that the rows using it fail only
    // for what else is wrong in them.
    const std::string key(40, 'a');
    // Each row damages one file. The expected line is searched for anywhere in the output, since
    // one damage may bring further lines, and a few rows end it at an opening bracket to leave the
    // reason after it open.
    const struct {
        const char* file;
        std::string content;  // "" = the file is removed
        std::string line;     // one of the lines the check prints
    } cases[] = {
        {"config.cfg", "100 zz Admin a a x y\n",
         "config.cfg line 1: token 2 (the main variant) is not a hexadecimal number: it and the tokens after it "
         "are not read"},
        {"config.cfg", "100\n1 Admin\n", "config.cfg: has 3 of its seven tokens: the name characters and those "
                                         "after it are not read"},
        {"config.cfg", "99999999999 1 Admin a a x y\n",
         "config.cfg line 1: token 1 (the lowest client version) is outside the range of a 32-bit number"},
        {"config.cfg", "100 1 Admin a a x y\nextra\n", "config.cfg line 2: more than seven tokens: the rest is ignored"},
        {"config.cfg", "100 1 Admin abc ab x y\n",
         "config.cfg line 1: the name characters are 3 and their canonical forms 2"},
        {"config.cfg", "", "config.cfg: cannot be read ("},
        {"auth.cfg", "authKey=" + key + "\nhashPrefix=p\n",
         "auth.cfg: hashSuffix is missing: message authentication and registered logins are disabled"},
        {"auth.cfg", "authKey=xyz\nhashPrefix=p\nhashSuffix=s\n",
         "auth.cfg line 1: authKey is not 40 hexadecimal digits: message authentication and registered logins "
         "are disabled"},
        {"auth.cfg", "authKey=" + key + "\nhashPrefix=p\nhashSuffix=s\nadminPasword=x\n",
         "auth.cfg line 4: unknown setting \"adminPasword\": ignored"},
        {"auth.cfg", "authKey=" + key + "\nhashPrefix=p\nhashSuffix=s\nsecret\n",
         "auth.cfg line 4: not a name=value line: ignored"},
        {"auth.cfg", "authKey=" + key + "\nhashPrefix=p\nhashSuffix=s\nhashPrefix=q\n",
         "auth.cfg line 2: hashPrefix is given again on line 4, whose value is used: this one is ignored"},
        {"server.cfg", "banFile=bans.txt\nrecordFlie=players.txt\n",
         "server.cfg line 2: unknown setting \"recordFlie\", ignored"},
        {"server.cfg", "httpPort=99999\n",
         "server.cfg line 1: httpPort must be a whole number from 0 to 65535; using the default, 0"},
        {"server.cfg", "moderation 1\n", "server.cfg line 1: not a name=value line: ignored"},
        {"server.cfg", "adminPort=25253\n",
         "server.cfg: adminPort is set, but auth.cfg has no adminPassword: the admin port stays closed"},
        {"whitelist.txt", "Admin\nsecret\nBob\npw", "whitelist.txt line 4: the last line has no line feed: it is "
                                                   "not read, nor the name before it"},
        {"whitelist.txt", "Admin\nsecret\n" + std::string(300, 'B') + "\npw\n",
         "whitelist.txt line 3: the name is longer than 254 bytes: the entry is dropped"},
        {"whitelist.txt", "Admin\nsecret\nBob\n", "whitelist.txt line 3: a name without a password line after it: "
                                                  "ignored"},
        {"whitelist.txt", "Admin\nsecret\nADMIN\nx\n",
         "whitelist.txt line 3: the name is there before, on line 1, whose entry is the one used: this one is "
         "ignored"},
        {"whitelist.txt", "", "whitelist.txt: cannot be opened ("},
        {"msglist.txt", "Hi\n" + std::string(1100, 'x') + "\n",
         "msglist.txt line 2: longer than 1022 bytes: the announcement is cut there"},
        {"lang.ini", "[0]\n1=One\n[300]\n2=Two\n", "lang.ini line 3: language outside 0 to 255: ignored"},
        {"lang.ini", "[0]\n1=One\nx=Two\n", "lang.ini line 3: the text index before = is not a number: read as 0"},
        {"lang.ini", "[0]\n1=One\n1=Uno\n",
         "lang.ini line 2: text 1 of language 0 is given again on line 3, whose text is used: this one is ignored"},
        {"lang.ini", "[0]\n; a note\n", "lang.ini line 2: neither [language] nor index=text: ignored"},
        {"lang.ini", "[zero]\n1=One\n", "lang.ini line 1: not [number]: read as [0]"},
        {"lang.ini", "", "lang.ini: cannot be read ("},
        {"medals.cfg", "SP\nSpace\nK\nHunter\n", "medals.cfg line 3: a medal's code is two characters, not 1"},
        {"medals.cfg", "SP\nSpace\nK1\n", "medals.cfg line 3: a medal's code without a text line after it: ignored"},
        {"medals.cfg", "SP\nSpace\nK1\nHunter", "medals.cfg line 4: the last line has no line feed: it is not read"},
        {"bans.txt", "griefer\tspam\tyesterday\tServer\t0\n",
         "bans.txt line 1: the time it was made (yesterday) is not a number of seconds: the line is skipped"},
        {"players.txt", "bob\ttwelve\t\n", "players.txt line 1: kill total is not a number: the line is skipped"},
        {"bans.txt.journal", "no journal\n", "bans.txt.journal line 1: not a journal's first line: nothing of it is "
                                             "replayed"},
        {"accounts.cache", "garbage\n", "accounts.cache: line 1: not an account cache of this version"},
        {"staff.cfg", "staff Bob helper\nstaff Carl wizard\n",
         "staff.cfg line 2: no such role: wizard; skipped (the file is kept as .bad)"},
    };
    for (const auto& k : cases) {
        // Cut to 60 characters, since some rows hold a line of 300 or 1100 letters.
        SCOPED_TRACE(std::string(k.file) + ": " + k.content.substr(0, 60));
        TempDir dir;
        for (const auto& [name, content] : fullInstallation()) dir.write(name, content);
        // The damage goes in after the full set, which would otherwise overwrite it. Because empty
        // content stands for removal, a row cannot ask for an empty file.
        if (k.content.empty())
            dir.remove(k.file);
        else
            dir.write(k.file, k.content);
        // Taken after the damage, so the comparison below shows only what the check itself did.
        const auto before = snapshot(dir);
        Checked c = check(dir);
        // An ignored setting or line counts as a problem and gives 1, unlike the warnings about
        // the sample's secrets.
        EXPECT_EQ(c.status, 1) << c.lines;
        EXPECT_NE(c.lines.find(k.line), std::string::npos) << c.lines;
        EXPECT_NE(c.lines.find(" in the folder\n"), std::string::npos) << c.lines;
        // This holds for staff.cfg too, whose message says the file is kept as .bad: the check
        // itself must leave no such file behind.
        EXPECT_EQ(snapshot(dir), before);
    }
}

// The ground for the damage table: the set is clean before anything is changed, so a status of 1
// there comes from the damaged file.
TEST(InstallationCheck, TheUndamagedFullInstallationIsClean) {
    TempDir dir;
    for (const auto& [name, content] : fullInstallation()) dir.write(name, content);
    Checked c = check(dir);
    EXPECT_EQ(c.status, 0) << c.lines;
    // Without warnings the closing line leaves out their count.
    EXPECT_EQ(c.lines, "no problems in the folder\n");
}
