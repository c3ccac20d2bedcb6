/*
 * Joins the operator's channels to one command table and drives them from the main loop. The
 * constructor first settles listeners taken over from a previous process, then opens the ports the
 * settings ask for, and starts standard input last. Each poll() runs the typed lines, then the
 * admin port, the status server and the metrics file. Standard input and the admin port share
 * commands_, so a stop given on either is seen by both.
 */
#include "console/operator_console.h"

#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "events/text_encoding.h"
#include "http/status_snapshot.h"
#include "upgrade/handover_format.h"

namespace {

// What the status server answers with, from the server as it is now.
StatusBodies takeStatusBodies(KorvakServer& server) {
    // latin1 stands unless parseTextEncoding sets another value; its result is not looked at.
    TextEncoding encoding = TextEncoding::latin1;
    parseTextEncoding(server.settings.textEncoding, encoding);
    const StatusSnapshot snapshot = takeStatusSnapshot(server, server.settings.httpShowPlayers != 0);
    // Shared pointers to constant text, so the bodies can be handed on without copying them.
    return {std::make_shared<const std::string>(statusJson(snapshot, encoding)),
            std::make_shared<const std::string>(metricsText(server))};
}

}  // namespace

OperatorConsole::OperatorConsole(KorvakServer& server, const std::string& adminPassword,
                                 StdinReader::ReadFunction read,
                                 std::vector<CarriedListener>* carried)
    : server_(server),
      commands_(server),
      adminPort_(server, commands_),
      stdin_(read ? StdinReader(std::move(read)) : StdinReader()),
      metrics_(server, server.settings.metricsFile),
      status_(server.clock, server.console, [&server] { return takeStatusBodies(server); }) {
    const ServerSettings& settings = server.settings;
    std::vector<CarriedListener> none;
    // Without `carried` the loop runs over the empty list. Each socket is either adopted or
    // closed, so none stays open without an owner.
    for (CarriedListener& l : carried ? *carried : none) {
        if (l.name == kAdminListenerName && l.socket != platform::kInvalidSocket) {
            adminPort_.adopt(l.socket, l.address, std::move(l.sessions));
            // server.cfg no longer asks for the port: it closes with its sessions.
            if (settings.adminPort == 0) adminPort_.close();
        } else if (l.name == kStatusListenerName && l.socket != platform::kInvalidSocket &&
                   settings.httpPort != 0) {
            // The status server takes over the listening socket only; sessions that came with it
            // are closed.
            status_.adopt(l.socket, l.address);
            for (const LineSession& s : l.sessions) platform::closeSocket(s.socket);
        } else {
            platform::closeSocket(l.socket);
            for (const LineSession& s : l.sessions) platform::closeSocket(s.socket);
        }
        // Emptied so that the caller's list no longer names sockets that now belong to a port or
        // are closed.
        l = CarriedListener{};
    }
    // After the carried listeners, so open() may be called on a port that has already adopted a
    // socket. An address that cannot be read costs a console line, and the server goes on without
    // opening the port.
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
    if (settings.httpPort != 0) {
        std::uint32_t address = 0;
        if (parseDottedQuad(settings.httpAddress, address))
            status_.open(address, static_cast<std::uint16_t>(settings.httpPort));
        else
            server.console.write("Status server not opened: httpAddress is not an IPv4 address "
                                 "such as 127.0.0.1\n");
    }
    stdin_.start();
}

// The admin entry points at the port's own session list, so use the result while this console
// exists. The status server's sessions are not handed over, hence the null.
std::vector<ListenerToCarry> OperatorConsole::listenersToCarry() const {
    std::vector<ListenerToCarry> out;
    if (adminPort_.isOpen())
        out.push_back({kAdminListenerName, adminPort_.listener(), adminPort_.address(), &adminPort_.sessions()});
    if (status_.isOpen()) out.push_back({kStatusListenerName, status_.listener(), status_.address(), nullptr});
    return out;
}

void OperatorConsole::poll() {
    if (!stdinEnded_) {
        std::string line;
        bool tooLong = false;
        // The stop flag is tested before a line is taken: of "stop" and "list" typed together,
        // only "stop" runs.
        while (!commands_.stopRequested() && stdin_.take(line, tooLong)) {
            if (tooLong) {
                server_.console.write("console line over " + std::to_string(kMaxConsoleLine) +
                                      " bytes ignored\n");
                continue;
            }
            OperatorReply reply;
            // run() compares this source with "console" to pick the console's actor when there is
            // a staff, so the word must stay the same in both places.
            commands_.run(line, "console", reply);
            for (const std::string& l : reply) server_.console.write(l + "\n");
        }
        // Input that ended (a service's /dev/null, a closed pipe) stops
        // the reading and nothing else.
        stdinEnded_ = stdin_.ended();
    }
    // These run even after "stop" was typed. The metrics come last, so a file written now already
    // shows what this pass's commands changed.
    adminPort_.poll();
    status_.poll();
    metrics_.poll();
}

void OperatorConsole::close() {
    adminPort_.close();
    status_.close();
    // After both ports are closed, and whether or not the period is over.
    metrics_.write();
}
