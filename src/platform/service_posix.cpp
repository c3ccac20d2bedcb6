// No Windows service manager here: a systemd unit (deploy/) starts, restarts
// and stops the server on Linux.
#include "platform/service.h"

#include <cstdio>

namespace platform {

namespace {

ServiceOutcome windowsOnly(const std::string& option) {
    return {option + " is for Windows; on Linux the server runs under systemd "
                     "(deploy/korvakserver.service)",
            2};
}

}  // namespace

bool servicesSupported() { return false; }

ServiceOutcome installService(const std::string&) { return windowsOnly("--install-service"); }
ServiceOutcome uninstallService(const std::string&) { return windowsOnly("--uninstall-service"); }

int superviseService(const std::string&, const std::function<void(const std::string&)>&) {
    std::printf("%s\n", windowsOnly("--service").line.c_str());
    return 2;
}

bool joinService() { return false; }
void reportServing() {}

}  // namespace platform
