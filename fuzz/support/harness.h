// What every fuzz target shares: a clock and a console the target owns, a
// repeatable "secure" random source, a small installation in a temporary
// folder, and a scratch file for loaders that read by path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "settings/server_config.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace fuzzsupport {

class ManualClock : public platform::Clock {
public:
    std::uint64_t nowMs() override { return now; }
    platform::LocalTime localTime() override { return platform::LocalTime{2024, 3, 9, 7, 5}; }
    std::int64_t unixMs() override { return 1709967900000 + static_cast<std::int64_t>(now - 5000000); }
    std::uint64_t now = 5000000;
};

// Counts what it is given and keeps none of it.
class CountingConsole : public platform::Console {
public:
    void write(std::string_view bytes) override {
        bytesWritten += bytes.size();
        ++writes;
    }
    std::uint64_t bytesWritten = 0;
    std::uint64_t writes = 0;
};

// The fuzz build's secureRandomBytes gives byte i (counted since this reset)
// = (i * 151 + 7) mod 256, so the seed corpus can carry right tokens.
void resetSecureRandom();

// The authentication key written to the installation's auth.cfg.
extern const std::array<std::uint8_t, 20> kAuthKey;

// A folder (on tmpfs when there is one) that lives until the process ends.
const std::string& scratchFolder();
// Writes bytes to a file of the scratch folder; returns its path.
std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);
// The test installation in the scratch folder: config.cfg (administrators
// Admin and Root, filter words), auth.cfg with kAuthKey, whitelist.txt
// (Admin/secret, Bob/pw), lang.ini, medals.cfg, msglist.txt. Written once.
void writeInstallation();
// The installation's files loaded as main loads them, in its order.
struct LoadedFiles {
    explicit LoadedFiles(platform::Console& console);
    AuthSettings auth;
    ServerConfig config;
    Whitelist whitelist;
    MessageList messages;
};

// Removes what a server run writes (chat.log, status).
void removeServerOutput();

}  // namespace fuzzsupport
