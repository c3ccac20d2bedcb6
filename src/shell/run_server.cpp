#include "shell/run_server.h"

#include <chrono>
#include <cstdlib>

#include "console/console_log.h"
#include "console/operator_console.h"
#include "console/server_figures.h"
#include "core/korvak_server.h"
#include "core/limit_reports.h"
#include "core/pass_pacing.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/open_files.h"
#include "platform/reload_signal.h"
#include "platform/service.h"
#include "platform/service_notify.h"
#include "platform/stop_request.h"
#include "platform/upgrade.h"
#include "shell/process_files.h"
#include "shell/server_folder.h"
#include "shell/service_notices.h"
#include "upgrade/takeover.h"
#include "upgrade/upgrader.h"
#include "version/build_version.h"

int runServer(const ServerStart& start) {
    platform::Console& console = start.console;
    const std::string folder = platform::asFolder(start.folder);
    // Set when this process was started by an upgrade to take over.
    const platform::SocketHandle handover = platform::inheritedChannel();
    // Before anything opens a file: a shell or service manager often starts
    // us with 1024, which would stop accepting at about a thousand players.
    const platform::OpenFileLimit openFiles = platform::raiseOpenFileLimit();
    // One server per folder; an upgrade's successor takes its
    // predecessor's lock.
    if (!lockServerFolder(folder, handover != platform::kInvalidSocket, console)) return 1;

    ProcessFiles loaded;
    loadProcessFiles(platform::systemFiles(), folder, console, loaded);
    if (start.consoleLog) start.consoleLog->setMaxBytes(loaded.settings.consoleLogMaxBytes);

    console.write("Korvakserver starting... version " + buildVersion() + " (" + buildCommit() + ")\n");
    console.write(openFilesLine(openFiles));

    ServerSetup setup{loaded.config, loaded.whitelist, loaded.messages, start.clock, console,
                      folder,        kServerPort,      loaded.settings};
    setup.databasePassword = loaded.auth.databasePassword;
    setup.takeOver = handover != platform::kInvalidSocket;
    KorvakServer server(setup);
    // From here on every console line goes through the server's events.
    std::vector<CarriedListener> carried;  // the admin port's sockets, after a takeover
    if (setup.takeOver) {
        TakeoverTimes times;
        std::string why = takeOver(server, handover, times, carried);
        if (!why.empty()) {
            server.console.write("Cannot take over: " + why + "\n");
            return 1;
        }
        server.console.write("Took over " + std::to_string(server.clients.size()) + " connections (state received in " +
                      std::to_string(times.receiving) + " ms, restored in " +
                      std::to_string(times.restoring) + " ms)\n");
    }
    Upgrader upgrader(server);
    // Standard input, the admin port, the metrics file and the status server.
    StdinReader::ReadFunction input;
    if (!start.readStandardInput) input = [](char*, std::size_t) { return 0L; };  // as at its end
    OperatorConsole operatorConsole(server, loaded.auth.adminPassword, input, &carried);
    upgrader.carryListeners([&operatorConsole] { return operatorConsole.listenersToCarry(); });
    operatorConsole.commands().add(OperatorCommand{
        "upgrade", "", "hand every connection and the state over to the binary at the start path",
        [&upgrader](const std::string&, OperatorReply& reply) { reply.push_back(upgrader.request()); }});
    // systemd's Type=notify: readiness, reloads, the stop and the watchdog.
    ServiceNotices notices(server.console, platform::serviceManagerListens(), platform::notifyService,
                           platform::watchdogIntervalUs(setup.takeOver), [&server] {
                               const ServerFigures f = takeFigures(server);
                               return std::to_string(f.loggedIn) + " players, " + std::to_string(f.connections) +
                                      " connections";
                           });
    if (const OperatorCommand* reload = operatorConsole.commands().find("reload")) {
        OperatorCommand told = *reload;
        told.run = [run = reload->run, &notices, &start](const std::string& args, OperatorReply& reply) {
            notices.reloading(start.clock.nowMs());
            run(args, reply);
            notices.reloaded();
        };
        operatorConsole.commands().add(told);
    }
    const bool steadyPasses = loaded.settings.steadyPasses != 0;
    platform::reportServing();
    notices.serving(start.clock.nowMs());
    while (!platform::stopRequested() && !operatorConsole.stopRequested()) {
        const auto passStart = std::chrono::steady_clock::now();
        server.tick();
        operatorConsole.poll();
        const double passSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - passStart).count();
        server.counters.passes.observe(passSeconds);
        notices.pass(start.clock.nowMs(), passSeconds);
        if (platform::takeUpgradeSignal()) server.console.write(upgrader.request() + "\n");
        if (platform::takeReloadSignal()) {
            // As the console's reload, and the chat log written out, so a
            // log rotation's postrotate finds chat.log written anew.
            OperatorReply reply;
            operatorConsole.commands().run("reload", "SIGHUP", reply);
            server.flushChatLog();
        }
        if (upgrader.step()) {
            // The new process serves the sockets and owns the state, the
            // unwritten chat-log lines included: nothing is closed, flushed
            // or written on the way out but this process's last console
            // lines.
            console.drain(std::chrono::seconds(1));
            std::_Exit(0);
        }
        platform::sleepMicros(pauseAfterPassUs(steadyPasses, std::chrono::steady_clock::now() - passStart));
    }
    notices.stopping();
    // The reply to a "stop" goes out before the sessions close.
    operatorConsole.close();
    // A stop asked for by the operator must not lose what was said since
    // the last 5-minute flush, nor the records changed since the last minute.
    server.stopCleanly();
    return 0;
}
