/*
 * Checks that parseCommandLine turns the arguments, given without the program's name, into one
 * kind with its folder, or into Invalid with a single line of error. The first test holds the
 * accepted forms, where --check and --folder may come in either order and --help overrides
 * --check. The second holds the refusals with their exact texts.
 */
#include <gtest/gtest.h>

#include "shell/command_line.h"

TEST(CommandLine, WhatEachOptionAsks) {
    // The folder is what --folder gave, and empty without it. The path after --service does not go
    // there, so that row expects an empty folder as well.
    const struct {
        std::vector<std::string> args;
        CommandLine::Kind kind;
        const char* folder;
    } cases[] = {
        {{}, CommandLine::Serve, ""},
        {{"--folder", "/var/lib/korvakserver"}, CommandLine::Serve, "/var/lib/korvakserver"},
        {{"--check"}, CommandLine::Check, ""},
        {{"--check", "--folder", "run"}, CommandLine::Check, "run"},
        {{"--folder", "run", "--check"}, CommandLine::Check, "run"},
        {{"--version"}, CommandLine::Version, ""},
        {{"--help"}, CommandLine::Help, ""},
        {{"-h"}, CommandLine::Help, ""},
        // Asking for the usage wins over whatever else is asked.
        {{"--check", "--help"}, CommandLine::Help, ""},
        {{"--install-service", "--name", "EU 1"}, CommandLine::Service, ""},
        {{"--service", "C:\\Games\\Korvak\\"}, CommandLine::Service, ""},
    };
    for (const auto& c : cases) {
        CommandLine got = parseCommandLine(c.args);
        EXPECT_EQ(got.kind, c.kind) << got.error;
        EXPECT_EQ(got.folder, c.folder);
    }
    // The table sees only the kind Service; which service command it is, and its name, stand in
    // the nested result.
    CommandLine service = parseCommandLine({"--uninstall-service", "--name", "EU 1"});
    EXPECT_EQ(service.service.kind, ServiceCommand::Uninstall);
    EXPECT_EQ(service.service.name, "EU 1");
}

TEST(CommandLine, AnythingElseIsRefusedWithOneLine) {
    // In the tamed rows the escape byte becomes a question mark, and the long argument is cut to
    // 64 characters: two dashes and 62 of the 100 letters, then three dots.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"start"}, "unexpected argument start"},
        {{"--check", "--bogus"}, "unknown option --bogus"},
        // Typed back tamed: no control bytes, and not kilobytes of it.
        {{"--\x1b[2J"}, "unknown option --?[2J"},
        {{"--" + std::string(100, 'a')}, "unknown option --" + std::string(62, 'a') + "..."},
        {{"--folder"}, "--folder needs the folder"},
        {{"--folder", ""}, "--folder needs the folder"},
        {{"--folder", "a", "--folder", "b"}, "--folder is given twice"},
        {{"--check", "--install-service"}, "--check does not go with the service's options"},
        {{"--folder", "a", "--service", "b"},
         "--folder does not go with the service's options; a service runs in the folder it was "
         "installed from"},
        // The service's own words, as they always said it.
        {{"--install-service", "--name"}, "--name needs the service's name"},
        {{"--service"}, "--service needs the service's folder"},
        {{"--name", "x"}, "--name goes with --install-service or --uninstall-service"},
    };
    for (const auto& c : cases) {
        CommandLine got = parseCommandLine(c.args);
        EXPECT_EQ(got.kind, CommandLine::Invalid) << c.error;
        EXPECT_EQ(got.error, c.error);
    }
}
