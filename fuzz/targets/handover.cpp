// A handover file as a new binary reads it when it takes over: the bytes
// name sockets by index, so the target first accepts a few connections on
// an ordinary server and hands their sockets over with the bytes. A
// restored server must then run its passes and timers like any other.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/korvak_server.h"
#include "support/fake_net.h"
#include "support/harness.h"
#include "upgrade/handover_format.h"

using namespace fuzzsupport;

namespace {

constexpr int kConnections = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeInstallation();
    fakenet::reset();
    resetSecureRandom();
    const std::string& dir = scratchFolder();

    ManualClock clock;
    CountingConsole console;
    LoadedFiles files(console);

    // The old process: its listener, its UDP socket and its connections.
    std::vector<platform::SocketHandle> sockets;
    {
        KorvakServer old(ServerSetup{files.config, files.whitelist, files.messages, clock, console, dir, kServerPort});
        for (int i = 0; i < kConnections; ++i) fakenet::addPendingConnection(fakenet::loopback());
        old.tick();
        sockets.push_back(old.listenSocket);
        sockets.push_back(old.udpSocket);
        old.listenSocket = platform::kInvalidSocket;
        old.udpSocket = platform::kInvalidSocket;
        for (auto& c : old.clients) {
            sockets.push_back(c->socket);
            c->socket = platform::kInvalidSocket;
        }
    }

    ManualClock newClock;
    newClock.now = clock.now + 1500;
    ServerSetup setup{files.config, files.whitelist, files.messages, newClock, console, dir, kServerPort};
    setup.takeOver = true;
    KorvakServer next(setup);
    // The listeners beside the server, as the shell hands them to the console.
    std::vector<CarriedListener> listeners;
    std::string why = readHandover(next, data, size, sockets, newClock.now, &listeners);
    for (const CarriedListener& l : listeners) {
        platform::closeSocket(l.socket);
        for (const LineSession& s : l.sessions) platform::closeSocket(s.socket);
    }
    if (std::getenv("KORVAK_FUZZ_ECHO")) std::fprintf(stderr, "handover: %s\n", why.empty() ? "read" : why.c_str());
    if (why.empty()) {
        // Past every per-client timer and the periodic jobs.
        for (std::uint64_t step : {0ull, 600ull, 2600ull, 10001ull, 300001ull}) {
            newClock.now += step;
            next.tick();
        }
    }
    removeServerOutput();
    return 0;
}
