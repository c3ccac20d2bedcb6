// The check on every damaged file of the loaders' fuzz corpora, each put in
// the place of the file it stands for: it ends, says 0 or 1, and writes
// nothing. (Reads the source tree's folders with dirent, so the Linux build
// runs it; the loaders are the same on Windows.)
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "platform/files.h"
#include "shell/installation_check.h"
#include "support/test_server.h"

using namespace support;

namespace {

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(folder + "/" + e->d_name);
    closedir(d);
    return out;
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(InstallationCheck, EveryDamagedFileOfTheFuzzCorporaIsCheckedToTheEnd) {
    const struct {
        const char* corpus;
        const char* file;
    } places[] = {
        {"config", "config.cfg"},   {"auth", "auth.cfg"},       {"settings", "server.cfg"},
        {"whitelist", "whitelist.txt"}, {"msglist", "msglist.txt"}, {"lang", "lang.ini"},
        {"medals", "medals.cfg"},   {"bans", "bans.txt"},       {"records", "players.txt"},
        {"accounts", "accounts.cache"}, {"journal", "bans.txt.journal"},
    };
    std::size_t checked = 0;
    for (const auto& p : places) {
        for (const std::string& input : filesIn(std::string(KORVAK_FUZZ_CORPUS_DIR "/") + p.corpus)) {
            SCOPED_TRACE(input);
            TempDir dir;
            for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
            dir.write("server.cfg", "banFile=bans.txt\nrecordFile=players.txt\ndatabase=host=/nowhere\n");
            std::string bytes = bytesOf(input);
            // A journal's seed is the file it follows, a NUL, the journal.
            if (std::string(p.corpus) == "journal" && bytes.find('\0') != std::string::npos) {
                dir.write("bans.txt", bytes.substr(0, bytes.find('\0')));
                bytes = bytes.substr(bytes.find('\0') + 1);
            }
            dir.write(p.file, bytes);
            const std::string written = dir.read(p.file);
            platform::CapturingConsole out;
            const int status = checkInstallation(platform::systemFiles(), dir.path, "x", out);
            EXPECT_TRUE(status == 0 || status == 1);
            const std::string last = " in x\n";  // the closing line
            EXPECT_TRUE(out.text.size() >= last.size() &&
                        out.text.compare(out.text.size() - last.size(), last.size(), last) == 0)
                << out.text;
            EXPECT_EQ(dir.read(p.file), written);
            ++checked;
        }
    }
    EXPECT_GE(checked, 20u);
}
