// What the command line asks of the binary about the Windows service:
//   --install-service [--name NAME]    register it (default name Korvakserver)
//   --uninstall-service [--name NAME]  remove it
//   --service FOLDER                   the service manager starting it
// Any other argument is passed over here: the command line (command_line.h)
// has refused what it does not know before this reads it.
#pragma once

#include <string>
#include <vector>

struct ServiceCommand {
    enum Kind { Serve, Install, Uninstall, Supervise, Invalid };
    Kind kind = Serve;
    std::string name = "Korvakserver";
    std::string folder;  // Supervise
    std::string error;   // Invalid: one line for the operator
};

// args without the program's own name.
ServiceCommand parseServiceCommand(const std::vector<std::string>& args);

// Names the service manager keeps and a command line can carry: up to 256
// bytes, no slash or backslash (the manager refuses them), no quote or
// control byte (they could not be typed back in a command). Empty when
// fine, else why not.
std::string checkServiceName(const std::string& name);
