// The shipped binary's command line: what each option prints and its exit
// status, started nothing for the options that only answer, and the check
// of an installation read from another folder (the sample installation
// clean, a damaged copy named line by line, nothing written).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "e2e/run_command.h"
#include "e2e/server_command.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct Ran {
    int exit = -1;
    std::string output;
};

// The server command with `args`, run in `dir`: its exit status and output.
Ran run(const std::string& dir, const std::vector<std::string>& args) {
    e2e::CommandRun r = e2e::runCommand("cd '" + dir + "' && " + e2e::ServerCommand("", args).shellLine());
    // Windows' standard output ends its lines in CR LF.
    std::string out;
    for (std::size_t i = 0; i < r.output.size(); ++i)
        if (!(r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n')) out += r.output[i];
    return {WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, out};
}

std::map<std::string, std::string> listing(const TempDir& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        out[e.path().filename().string()] = dir.read(e.path().filename().string());
    return out;
}

std::string sample(const std::string& name) {
    std::ifstream in(std::string(KORVAK_DATA_DIR "/") + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(CommandLineE2E, OptionsThatOnlyAnswerStartNothing) {
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    dir.write("a file", "x");
    const auto before = listing(dir);
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* output;  // a regular expression for the whole output
    } cases[] = {
        {{"--version"}, 0, "korvakserver [0-9]+\\.[0-9]+\\.[0-9]+ \\([0-9a-z.+-]+\\)\n"},
        {{"--help"}, 0, "korvakserver [0-9.]+ \\([^)]*\\)\nusage: korvakserver \\[--folder DIR\\] \\[--check\\]\n[^]*"},
        {{"--bogus"}, 2, "korvakserver: unknown option --bogus\nusage: korvakserver[^]*"},
        {{"start"}, 2, "korvakserver: unexpected argument start\nusage: [^]*"},
        {{"--folder"}, 2, "korvakserver: --folder needs the folder\nusage: [^]*"},
        {{"--folder", "no such folder"}, 1, "korvakserver: the folder .*no such folder does not exist\n"},
        {{"--check", "--folder", "a file"}, 1, "korvakserver: .*a file is not a folder\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Ran r = run(dir.path, c.args);
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_TRUE(std::regex_match(r.output, std::regex(c.output))) << r.output;
    }
    // No lock, no status file, no chat log: nothing started.
    EXPECT_EQ(listing(dir), before);
}

TEST(CommandLineE2E, CheckReadsAnotherFolderAndWritesNothing) {
    TempDir dir, elsewhere;
    for (const char* name :
         {"auth.cfg", "config.cfg", "lang.ini", "medals.cfg", "msglist.txt", "server.cfg", "whitelist.txt"})
        dir.write(name, sample(name));
    const auto before = listing(dir);
    Ran clean = run(elsewhere.path, {"--check", "--folder", dir.path});
    EXPECT_EQ(clean.exit, 0) << clean.output;
    EXPECT_TRUE(std::regex_search(clean.output, std::regex("\nno problems, 5 warnings in [^\n]+\n$"))) << clean.output;

    dir.write("config.cfg", "100 1A2B Admin abc abc x\n");
    dir.write("whitelist.txt", "Admin\nsecret\nBob");
    dir.write("lang.ini", sample("lang.ini") + "[1000]\n");
    const auto damaged = listing(dir);
    Ran r = run(elsewhere.path, {"--folder", dir.path, "--check"});
    EXPECT_EQ(r.exit, 1) << r.output;
    for (const char* line :
         {"config.cfg: has 6 of its seven tokens: the filter replacements and those after it are not read\n",
          "whitelist.txt line 3: the last line has no line feed: it is not read\n",
          "lang.ini line 113: language outside 0 to 255: ignored\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n---\n" << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex("\n3 problems, [0-9]+ warnings? in [^\n]+\n$"))) << r.output;
    EXPECT_EQ(listing(dir), damaged);
    EXPECT_NE(listing(dir), before);
    EXPECT_TRUE(listing(elsewhere).empty());
}
