// Korvakserver: the process's own preparations, then the server in the
// working directory until the operator stops it. The service options of
// the command line (Windows) do their work here instead.
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/service.h"
#include "platform/standard_input.h"
#include "platform/stop_request.h"
#include "platform/upgrade.h"
#include "shell/run_server.h"
#include "shell/service_command.h"

int main(int argc, char** argv) {
    const ServiceCommand service = parseServiceCommand(std::vector<std::string>(argv + 1, argv + argc));
    switch (service.kind) {
        case ServiceCommand::Invalid:
            std::printf("%s\n", service.error.c_str());
            return 2;
        case ServiceCommand::Install:
        case ServiceCommand::Uninstall: {
            platform::ServiceOutcome done = service.kind == ServiceCommand::Install
                                                ? platform::installService(service.name)
                                                : platform::uninstallService(service.name);
            std::printf("%s\n", done.line.c_str());
            return done.status;
        }
        case ServiceCommand::Supervise:
            return platform::superviseService(service.folder, [](const std::string& line) {
                platform::SystemClock clock;
                ConsoleLog(platform::systemFiles(), "console.log", clock).write(line + "\n");
            });
        case ServiceCommand::Serve:
            break;
    }
    // Before any file or socket is opened.
    platform::holdStandardStreams();
    // First, so that a stop asked for while the files load is clean too.
    platform::installStopHandler();
    // A service's server: its console is console.log, its supervisor's stop
    // a stop request, and standard input is not read.
    const bool asService = platform::joinService();
    platform::installUpgradeSignal();
    platform::rememberStart(argc, argv);
    platform::SystemClock clock;
    platform::StdoutConsole stdoutConsole;
    ConsoleLog consoleLog(platform::systemFiles(), "console.log", clock);
    platform::Console& console = asService ? static_cast<platform::Console&>(consoleLog) : stdoutConsole;
    ServerStart start{"", console, clock};
    start.readStandardInput = !asService;
    return runServer(start);
}
