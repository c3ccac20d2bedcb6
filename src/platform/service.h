// Running as a Windows service. The process the service manager starts is a
// small supervisor: it runs the server as a child in the service's folder,
// tells the manager "running" once the server serves, turns a stop or
// shutdown control into the server's clean stop, and stays while a live
// upgrade replaces the server, so the service runs on across it. The server
// (and each successor an upgrade starts) finds its supervisor through the
// environment. Elsewhere there is no service manager of this kind (systemd
// runs the server on Linux): servicesSupported() is false and each call
// says so.
#pragma once

#include <functional>
#include <string>

namespace platform {

bool servicesSupported();

// What an install or uninstall gives the operator: one line, and the exit
// status for main.
struct ServiceOutcome {
    std::string line;
    int status = 0;
};

// Registers this binary as service `name`: started at boot, restarted 10 s
// after a failure, run in the current directory (given to the supervisor
// on its command line).
ServiceOutcome installService(const std::string& name);
// Stops the service if it runs, then removes it.
ServiceOutcome uninstallService(const std::string& name);
// The supervisor, for main when the service manager starts the binary with
// the folder from the install. `log` takes its own few lines (a server that
// failed, one that would not stop) once the folder is the current
// directory. Returns main's exit status; started by anyone else, it prints
// one line and fails.
int superviseService(const std::string& folder, const std::function<void(const std::string&)>& log);

// In the server, first thing in main: whether a service's supervisor
// started it; then the supervisor's stop arrives as a stop request.
bool joinService();
// The server serves: the supervisor reports the service running.
// Nothing outside a service.
void reportServing();

}  // namespace platform
