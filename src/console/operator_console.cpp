#include "console/operator_console.h"

#include "core/korvak_server.h"

OperatorConsole::OperatorConsole(KorvakServer& server, const OperatorSettings& settings,
                                 StdinReader::ReadFunction read)
    : server_(server),
      commands_(server),
      adminPort_(server, commands_),
      stdin_(read ? StdinReader(std::move(read)) : StdinReader()),
      metrics_(server, settings.metricsFile) {
    adminPort_.open(settings.adminPort);
    stdin_.start();
}

void OperatorConsole::poll() {
    if (!stdinEnded_) {
        std::string line;
        bool tooLong = false;
        while (!commands_.stopRequested() && stdin_.take(line, tooLong)) {
            if (tooLong) {
                server_.console.write("console line over " + std::to_string(kMaxConsoleLine) +
                                      " bytes ignored\n");
                continue;
            }
            OperatorReply reply;
            commands_.run(line, "console", reply);
            for (const std::string& l : reply) server_.console.write(l + "\n");
        }
        // Input that ended (a service's /dev/null, a closed pipe) stops
        // the reading and nothing else.
        stdinEnded_ = stdin_.ended();
    }
    adminPort_.poll();
    metrics_.poll();
}

void OperatorConsole::close() {
    adminPort_.close();
    metrics_.write();
}
