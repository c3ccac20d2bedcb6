// What the command line asks of the binary:
//   (nothing)          serve from the working directory's files until stopped
//   --folder DIR       the same from DIR's files
//   --check            read every file a start would read, print one line
//                      per problem, exit 0 when there is none and 1
//                      otherwise (with --folder: DIR's files)
//   --version, --help  one line; the usage
//   the Windows service's options (service_command.h)
// Anything else is refused with exit status 2 before anything starts.
#pragma once

#include <string>
#include <vector>

#include "shell/service_command.h"

struct CommandLine {
    enum Kind { Serve, Check, Version, Help, Service, Invalid };
    Kind kind = Serve;
    std::string folder;      // --folder as given; "" = the working directory
    ServiceCommand service;  // Service: which one
    std::string error;       // Invalid: one line for the operator
};

// args without the program's own name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The options, for --help and after a refused command line.
std::string usageText();
