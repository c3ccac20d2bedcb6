// Korvakserver: builds the process-wide objects in their fixed order, then
// runs the server's tick every 10 ms until the operator stops it.
#include <chrono>

#include "accounts/auth_settings.h"
#include "accounts/whitelist.h"
#include "chat/message_list.h"
#include "console/operator_console.h"
#include "core/korvak_server.h"
#include "core/limit_reports.h"
#include "core/pass_pacing.h"
#include "game/server_config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/open_files.h"
#include "platform/standard_input.h"
#include "platform/stop_request.h"
#include "platform/upgrade.h"
#include "settings/server_settings.h"
#include "upgrade/takeover.h"
#include "upgrade/upgrader.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Before any file or socket is opened.
    platform::holdStandardStreams();
    // First, so that a stop asked for while the files load is clean too.
    platform::installStopHandler();
    platform::installUpgradeSignal();
    platform::rememberStart(argc, argv);
    // Set when this process was started by an upgrade to take over.
    const platform::SocketHandle handover = platform::inheritedChannel();
    // Before anything opens a file: a shell or service manager often starts
    // us with 1024, which would stop accepting at about a thousand players.
    const platform::OpenFileLimit openFiles = platform::raiseOpenFileLimit();
    platform::StdoutConsole console;
    platform::SystemClock clock;

    // Built here, in this order, rather than by static initialisers whose
    // order across files C++ leaves open: the whitelist translates names
    // with the configuration and hashes passwords with the auth settings.
    AuthSettings auth;
    ServerConfig config;
    Whitelist whitelist;
    MessageList messages;
    config.load();
    loadAuthSettings("auth.cfg", auth, console);
    ServerSettings settings;
    loadServerSettings(platform::systemFiles(), "server.cfg", settings, console);
    config.useAuthSettings(&auth);
    whitelist.load(config, auth, console);
    messages.load(console);

    console.write("Korvakserver starting...\n");
    console.write(openFilesLine(openFiles));

    ServerSetup setup{config, whitelist, messages, clock, console, "", SERVER_PORT, settings};
    setup.databasePassword = auth.databasePassword;
    setup.takeOver = handover != platform::kInvalidSocket;
    KorvakServer server(setup);
    AdminCarry carriedAdmin;  // the admin port's sockets, after a takeover
    if (setup.takeOver) {
        TakeoverTimes times;
        std::string why = takeOver(server, handover, times, carriedAdmin);
        if (!why.empty()) {
            console.write("Cannot take over: " + why + "\n");
            return 1;
        }
        console.write("Took over " + std::to_string(server.clients.size()) + " connections (state received in " +
                      std::to_string(times.receiving) + " ms, restored in " +
                      std::to_string(times.restoring) + " ms)\n");
    }
    Upgrader upgrader(server);
    // Standard input, the admin port and the metrics file.
    OperatorConsole operatorConsole(server, auth.adminPassword, {}, &carriedAdmin);
    upgrader.carryAdminPort(&operatorConsole.adminPort());
    operatorConsole.commands().add(OperatorCommand{
        "upgrade", "", "hand every connection and the state over to the binary at the start path",
        [&upgrader](const std::string&, OperatorReply& reply) { reply.push_back(upgrader.request()); }});
    while (!platform::stopRequested() && !operatorConsole.stopRequested()) {
        const auto passStart = std::chrono::steady_clock::now();
        server.tick();
        operatorConsole.poll();
        server.counters.passes.observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - passStart).count());
        if (platform::takeUpgradeSignal()) console.write(upgrader.request() + "\n");
        if (upgrader.step()) {
            // The new process serves the sockets and owns the state, the
            // unwritten chat-log lines included: nothing is closed, flushed
            // or written on the way out.
            std::fflush(stdout);
            std::_Exit(0);
        }
        platform::sleepMicros(pauseAfterPassUs(settings.steadyPasses != 0, std::chrono::steady_clock::now() - passStart));
    }
    // The reply to a "stop" goes out before the sessions close.
    operatorConsole.close();
    // A stop asked for by the operator must not lose what was said since
    // the last 5-minute flush, nor the records changed since the last minute.
    server.stopCleanly();
    return 0;
}
