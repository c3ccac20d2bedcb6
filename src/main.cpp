// Korvakserver: the command line (the version, the usage, the check of an
// installation, the Windows service's options), else the process's own
// preparations, then the server in its folder until the operator stops it.
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/reload_signal.h"
#include "platform/service.h"
#include "platform/standard_input.h"
#include "platform/stop_request.h"
#include "platform/upgrade.h"
#include "shell/command_line.h"
#include "shell/installation_check.h"
#include "shell/run_server.h"
#include "shell/server_folder.h"
#include "version/build_version.h"

namespace {

// The check's lines, straight to standard output.
class PrintingConsole : public platform::Console {
public:
    void write(std::string_view bytes) override {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
};

int serviceCommand(const ServiceCommand& service) {
    switch (service.kind) {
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
        default:
            return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
        case CommandLine::Invalid:
            std::printf("korvakserver: %s\n%s", command.error.c_str(), usageText().c_str());
            return 2;
        case CommandLine::Help:
            std::printf("%s\n%s", versionLine().c_str(), usageText().c_str());
            return 0;
        case CommandLine::Version:
            std::printf("%s\n", versionLine().c_str());
            return 0;
        case CommandLine::Service:
            return serviceCommand(command.service);
        case CommandLine::Check:
        case CommandLine::Serve:
            break;
    }
    const ServerFolder folder = resolveFolder(command.folder);
    if (!folder.error.empty()) {
        std::printf("korvakserver: %s\n", folder.error.c_str());
        return 1;
    }
    if (command.kind == CommandLine::Check) {
        PrintingConsole out;
        return checkInstallation(platform::systemFiles(), folder.path, folder.shown, out);
    }
    // Before any file or socket is opened.
    platform::holdStandardStreams();
    // First, so that a stop asked for while the files load is clean too.
    platform::installStopHandler();
    platform::installReloadSignal();
    // A service's server: its console is console.log, its supervisor's stop
    // a stop request, and standard input is not read.
    const bool asService = platform::joinService();
    platform::installUpgradeSignal();
    platform::rememberStart(argc, argv);
    platform::SystemClock clock;
    platform::StdoutConsole stdoutConsole;
    ConsoleLog consoleLog(platform::systemFiles(), platform::pathIn(folder.path, "console.log"), clock);
    platform::Console& console = asService ? static_cast<platform::Console&>(consoleLog) : stdoutConsole;
    ServerStart start{folder.path, console, clock};
    start.readStandardInput = !asService;
    if (asService) start.consoleLog = &consoleLog;
    return runServer(start);
}
