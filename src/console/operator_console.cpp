#include "console/operator_console.h"

#include "core/ipv4_text.h"
#include "core/korvak_server.h"
#include "upgrade/handover_format.h"

OperatorConsole::OperatorConsole(KorvakServer& server, const std::string& adminPassword,
                                 StdinReader::ReadFunction read,
                                 std::vector<CarriedListener>* carried)
    : server_(server),
      commands_(server),
      adminPort_(server, commands_),
      stdin_(read ? StdinReader(std::move(read)) : StdinReader()),
      metrics_(server, server.settings.metricsFile) {
    const ServerSettings& settings = server.settings;
    std::vector<CarriedListener> none;
    for (CarriedListener& l : carried ? *carried : none) {
        if (l.name == kAdminListenerName && l.socket != platform::kInvalidSocket) {
            adminPort_.adopt(l.socket, l.address, std::move(l.sessions));
            // server.cfg no longer asks for the port: it closes with its sessions.
            if (settings.adminPort == 0) adminPort_.close();
        } else {
            platform::closeSocket(l.socket);
            for (const LineSession& s : l.sessions) platform::closeSocket(s.socket);
        }
        l = CarriedListener{};
    }
    if (settings.adminPort != 0) {
        AdminPortSettings port;
        port.port = static_cast<std::uint16_t>(settings.adminPort);
        port.password = adminPassword;
        if (parseDottedQuad(settings.adminAddress, port.address))
            adminPort_.open(port);
        else
            server.console.write("Admin port not opened: adminAddress is not an IPv4 address "
                                 "such as 127.0.0.1\n");
    }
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
