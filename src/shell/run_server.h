// The server as a process runs it: the installation's files loaded from one
// folder, the server built, taken over from an older process when this one
// was started by an upgrade, then passes every 10 ms until a stop. main()
// calls it; so can whatever else starts the server (a service manager that
// starts processes in a folder of its own).
#pragma once

#include <string>

class ConsoleLog;
namespace platform {
class Clock;
class Console;
}

struct ServerStart {
    // The folder every file is opened in; "" = the working directory.
    std::string folder;
    platform::Console& console;
    platform::Clock& clock;
    // False for a Windows service, which has no console to type in: the
    // admin port is its console.
    bool readStandardInput = true;
    // A service's console.log (its console), bounded by server.cfg's
    // consoleLogMaxBytes once that is read; null: none.
    ConsoleLog* consoleLog = nullptr;
};

// The process's exit status: 0 after a stop, 1 when a takeover failed. A
// finished upgrade ends the process from inside (the new one serves on).
// Once the server serves it says so to a service manager that waits for it
// (platform::reportServing).
// The stop handler and the upgrade signal are the caller's to install
// first, so that a stop asked for while the files load is clean too.
int runServer(const ServerStart& start);
