// The process-wide objects read from the installation's files, built and
// loaded in a fixed order rather than by static initialisers whose order
// across files C++ leaves open: the whitelist translates names with the
// configuration and hashes passwords with the auth settings.
#pragma once

#include <string>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "settings/server_config.h"
#include "settings/server_settings.h"

class LoadProblems;
namespace platform {
class Console;
class Files;
}

struct ProcessFiles {
    ProcessFiles() = default;
    // The configuration points at the auth settings beside it.
    ProcessFiles(const ProcessFiles&) = delete;
    ProcessFiles& operator=(const ProcessFiles&) = delete;

    AuthSettings auth;
    ServerConfig config;
    Whitelist whitelist;
    MessageList messages;
    ServerSettings settings;
};

// Reads config.cfg, auth.cfg, server.cfg, whitelist.txt and msglist.txt
// from `folder` ("" or ending in a separator) through `files`. The console
// lines name the files without the folder; a config.cfg the server cannot
// read whole gets a line for each thing wrong with it. With `problems`
// (the check), everything each loader finds goes there instead.
void loadProcessFiles(platform::Files& files, const std::string& folder, platform::Console& console,
                      ProcessFiles& out, LoadProblems* problems = nullptr);
