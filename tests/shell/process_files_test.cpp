#include <gtest/gtest.h>

#include "platform/console.h"
#include "shell/process_files.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;

// The installation lies in a folder that is not the working directory (as
// for a service started in the system's folder), named without its final
// separator; everything is read from there, through the files layer.
TEST(ProcessFiles, LoadedFromTheFolderGivenInTheirOrder) {
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    dir.write("server.cfg", "maxClientsPerAddress=7\nnonsense=1\n");
    TestFiles files;
    files.readPiece = 3;
    platform::CapturingConsole console;
    ProcessFiles loaded;
    // The separator the system adds: '/' here, '\\' on Windows.
    const std::string folder = platform::asFolder(dir.path.substr(0, dir.path.size() - 1));
    loadProcessFiles(files, folder, console, loaded);

    EXPECT_EQ(files.reads, (std::vector<std::string>{folder + "config.cfg", folder + "auth.cfg",
                                                      folder + "server.cfg", folder + "whitelist.txt",
                                                      folder + "msglist.txt"}));
    EXPECT_EQ(loaded.config.minClientVersion, 100);
    EXPECT_EQ(loaded.config.adminNames, (std::vector<std::string>{"Admin", "Root"}));
    EXPECT_TRUE(loaded.auth.valid);
    EXPECT_TRUE(loaded.config.authKeyValid);
    EXPECT_EQ(loaded.settings.maxClientsPerAddress, 7u);
    // Names translated with the configuration, hashes salted with auth.cfg.
    EXPECT_EQ(loaded.whitelist.names, (std::vector<std::string>{"admin", "bob"}));
    EXPECT_EQ(loaded.whitelist.passwordHashes.at(1), testPasswordHash("pw"));
    EXPECT_EQ(loaded.messages.lines, (std::vector<std::string>{"Hello", "Welcome"}));
    EXPECT_EQ(console.text,
              "server.cfg line 2: unknown setting \"nonsense\", ignored\n"
              "loaded 2 players from whitelist\n"
              "loaded 2 messages\n");
}

TEST(ProcessFiles, LinesAboutMissingFilesNameThemWithoutTheFolder) {
    TempDir dir;
    platform::CapturingConsole console;
    ProcessFiles loaded;
    loadProcessFiles(platform::systemFiles(), dir.path, console, loaded);
    EXPECT_FALSE(loaded.auth.valid);
    EXPECT_EQ(console.text.substr(0, console.text.find('(')),
              "config.cfg: cannot be read ");
    EXPECT_EQ(console.text.substr(console.text.find('\n') + 1),
              "auth.cfg: cannot be opened; message authentication and registered logins are disabled\n"
              "Cannot open whitelist.txt!\n"
              "loaded 0 messages\n");
}
