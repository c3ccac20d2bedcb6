/*
 * Checks parseServiceCommand, which turns the arguments into a kind with a service name and a
 * folder, or into Invalid with a single line of error. Arguments that hold none of its options
 * give Serve, unknown words included, so refusing those is left to the command line's own parser.
 */
#include <gtest/gtest.h>

#include "shell/service_command.h"

TEST(ServiceCommand, TheOptionsAndTheirNames) {
    // Without --name the name is Korvakserver. The folder after --service is kept as typed, with
    // its space and final backslash.
    const struct {
        std::vector<std::string> args;
        ServiceCommand::Kind kind;
        const char* name;
        const char* folder;
    } cases[] = {
        {{}, ServiceCommand::Serve, "Korvakserver", ""},
        {{"whatever", "-x"}, ServiceCommand::Serve, "Korvakserver", ""},  // the command line refuses them first
        {{"--install-service"}, ServiceCommand::Install, "Korvakserver", ""},
        {{"--install-service", "--name", "EU 1"}, ServiceCommand::Install, "EU 1", ""},
        {{"--name", "EU 1", "--uninstall-service"}, ServiceCommand::Uninstall, "EU 1", ""},
        {{"--service", "C:\\Games\\Korvak Server\\"}, ServiceCommand::Supervise, "Korvakserver",
         "C:\\Games\\Korvak Server\\"},
    };
    for (const auto& c : cases) {
        ServiceCommand got = parseServiceCommand(c.args);
        EXPECT_EQ(got.kind, c.kind) << got.error;
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.folder, c.folder);
    }
}

TEST(ServiceCommand, WhatCannotBeDoneIsOneLine) {
    // A name left out and an empty name get different errors, and 257 letters are one above the
    // limit. The name is quoted back whole, even at that length.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--install-service", "--uninstall-service"},
         "give only one of --install-service, --uninstall-service"},
        {{"--install-service", "--name"}, "--name needs the service's name"},
        {{"--service"}, "--service needs the service's folder"},
        {{"--name", "x"}, "--name goes with --install-service or --uninstall-service"},
        {{"--install-service", "--name", ""}, "service name \"\" is empty"},
        {{"--install-service", "--name", "say \"hi\""},
         "service name \"say \"hi\"\" holds a quote; choose a name without one"},
        {{"--uninstall-service", "--name", "a/b"},
         "service name \"a/b\" holds a slash or backslash, which Windows refuses"},
        {{"--install-service", "--name", std::string(257, 'k')},
         "service name \"" + std::string(257, 'k') + "\" is longer than 256 bytes"},
    };
    for (const auto& c : cases) {
        ServiceCommand got = parseServiceCommand(c.args);
        EXPECT_EQ(got.kind, ServiceCommand::Invalid);
        EXPECT_EQ(got.error, c.error);
    }
}
