// Korvakserver: the process's own preparations, then the server in the
// working directory until the operator stops it.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/standard_input.h"
#include "platform/stop_request.h"
#include "platform/upgrade.h"
#include "shell/run_server.h"

int main(int argc, char** argv) {
    // Before any file or socket is opened.
    platform::holdStandardStreams();
    // First, so that a stop asked for while the files load is clean too.
    platform::installStopHandler();
    platform::installUpgradeSignal();
    platform::rememberStart(argc, argv);
    platform::StdoutConsole console;
    platform::SystemClock clock;
    return runServer(ServerStart{"", console, clock});
}
