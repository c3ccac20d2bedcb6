// medals.cfg: medal codes and their texts, read by the server at start.
#include <memory>

#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "support/fake_net.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzsupport;
    static ManualClock clock;
    static CountingConsole console;
    static ServerConfig config(scratchFolder() + "config.cfg");
    static Whitelist whitelist(scratchFolder() + "none.txt");
    static MessageList messages(scratchFolder() + "none.txt");
    // The initialiser runs on the first input alone, and later inputs reuse this server. Inside it
    // the installation is written before config.load() reads from the same folder.
    static KorvakServer* server = [] {
        writeInstallation();
        config.load();
        return new KorvakServer(
            ServerSetup{config, whitelist, messages, clock, console, scratchFolder(), 0});
    }();
    // The server outlives each run, so entries left by the previous input are dropped before the
    // new file is loaded and cannot add to its total.
    server->medals.clear();
    server->loadMedals(writeScratchFile("medals.fuzz", data, size));
    std::size_t total = 0;
    for (const auto& [code, text] : server->medals) total += text.size() + code;
    return total == SIZE_MAX;
}
