// Everything the operator and the community's tools reach the running
// server through, polled by the main loop after every tick: commands typed
// on standard input, the admin port, the metrics file and the status
// server (HTTP). All of it runs on the loop's thread
// except the one thread that waits for standard input.
#pragma once

#include <string>
#include <vector>

#include "console/admin_port.h"
#include "console/metrics_file.h"
#include "console/operator_commands.h"
#include "console/stdin_reader.h"
#include "http/status_server.h"

class KorvakServer;
struct CarriedListener;
struct ListenerToCarry;

class OperatorConsole {
public:
    // The admin port, the metrics file and the status server as the
    // server's settings say (adminPort, adminAddress, metricsFile, httpPort,
    // httpAddress, httpShowPlayers), the password from auth.cfg.
    // `read` replaces standard input (tests); empty = the real one.
    // `carried`: the listeners and sessions taken over from the process
    // this one replaced (a live upgrade); the console takes the admin
    // port's and the status server's and closes any it has no use for.
    OperatorConsole(KorvakServer& server, const std::string& adminPassword,
                    StdinReader::ReadFunction read = {},
                    std::vector<CarriedListener>* carried = nullptr);

    // The lines typed since the last pass, the admin port's pass, the
    // metrics file when due.
    void poll();
    // "stop" was given on either channel.
    bool stopRequested() const { return commands_.stopRequested(); }
    // At a stop: the replies still queued go out once, the sessions close,
    // the metrics file is written a last time.
    void close();

    OperatorCommands& commands() { return commands_; }
    AdminPort& adminPort() { return adminPort_; }
    StatusServer& statusServer() { return status_; }
    // The open listeners, for a live upgrade to hand over.
    std::vector<ListenerToCarry> listenersToCarry() const;

private:
    KorvakServer& server_;
    OperatorCommands commands_;
    AdminPort adminPort_;
    StdinReader stdin_;
    MetricsFile metrics_;
    StatusServer status_;
    bool stdinEnded_ = false;
};
