// korvak-admin: one operator command to a running server's admin port. See
// admin_tool.h and docs/operating.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "platform/secret_prompt.h"
#include "platform/stop_request.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out, err;
    // A watch prints each event as it comes and ends at Ctrl-C.
    admintool::WatchHooks hooks;
    hooks.starting = [] { platform::installStopHandler(); };
    hooks.line = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
    hooks.interrupted = [] { return platform::stopRequested(); };
    hooks.askPassword = [](const std::string& prompt, std::string& password) {
        return platform::readSecretLine(prompt, password);
    };
    int status =
        admintool::adminMain(args, std::getenv(admintool::kPasswordVariable), out, err, hooks);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return status;
}
