// Test fixtures: a server on an ephemeral loopback port in a temporary
// folder, driven by a manual clock, and raw TCP clients that speak frames.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "settings/server_settings.h"

namespace support {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s);
std::string stringOf(const Bytes& b);

// Builds a payload field by field in the wire encodings.
class Msg {
public:
    Msg& byte(std::uint8_t v);
    Msg& i32(std::int32_t v);
    Msg& u16(std::uint16_t v);
    Msg& str(std::string_view s);  // one length byte, then the bytes
    Msg& raw(std::string_view s);
    Msg& raw(const Bytes& b);
    operator Bytes() const { return b; }
    Bytes b;
};

// A frame: uint16 little-endian length, then the payload.
Bytes frame(const Bytes& payload);

class ManualClock : public platform::Clock {
public:
    std::uint64_t nowMs() override { return now += stepPerRead; }
    platform::LocalTime localTime() override { return local; }
    std::int64_t unixMs() override { return wallMs + static_cast<std::int64_t>(now - wallSetAt); }
    void advance(std::uint64_t ms) { now += ms; }
    // The wall time runs with `now` from where it was set.
    void setWallTime(std::int64_t unixMsNow) {
        wallMs = unixMsNow;
        wallSetAt = now;
    }
    std::uint64_t now = 5000000;  // well away from 0, like a machine's uptime
    // Added at every reading: time that passes while the server works.
    std::uint64_t stepPerRead = 0;
    platform::LocalTime local{2024, 3, 9, 7, 5};
    std::int64_t wallMs = 1709967900000;  // 2024-03-09 07:05 UTC
    std::uint64_t wallSetAt = 5000000;
};

// A port nobody listens on now (taken from the system, then let go).
std::uint16_t freePort();

// Removes the folder and all it holds; false (the first failure in
// `failure`) when something stays. An entry that goes meanwhile is no
// failure, and never a hang as in std::filesystem::remove_all of the
// Windows C++ library: it finds such an entry's type "not found", and as
// removing a missing file is no error, it tries that entry again for ever.
bool removeFolder(const std::string& path, std::error_code& failure);

class TempDir {
public:
    TempDir();
    ~TempDir();
    void write(const std::string& name, std::string_view content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void remove(const std::string& name) const;
    std::string path;  // ends in '/'
};

// A raw client on 127.0.0.1. Reads never wait.
class TestClient {
public:
    explicit TestClient(std::uint16_t port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void sendRaw(const Bytes& bytes);
    void sendPayload(const Bytes& payload) { sendRaw(frame(payload)); }
    // Reads what has arrived; returns false once the server has closed.
    bool drain();
    // Payloads of the complete frames received so far, oldest first; taken.
    std::vector<Bytes> takeFrames();
    bool closed() const { return closed_; }

    int fd = -1;
    Bytes received;            // bytes not yet cut into frames
    std::size_t rawCount = 0;  // every byte ever received
    std::vector<Bytes> inbox;  // complete frames not yet taken

private:
    bool closed_ = false;
};

// The standard test installation: a config whose names are letters and
// digits (upper case folded), administrator "Admin", and valid auth
// settings. Whitelist: Admin/secret, Bob/pw.
std::map<std::string, std::string> defaultFiles();
// The test auth settings' key and salts, as in defaultFiles().
extern const std::array<std::uint8_t, 20> kTestAuthKey;
extern const char* const kTestHashPrefix;
extern const char* const kTestHashSuffix;
std::string testPasswordHash(const std::string& password);

class TestServer {
public:
    // Writes the files into a fresh folder, loads them as main does, and
    // builds a server on an ephemeral port.
    // server.cfg, when among the files, is read too; `fs` (the system's
    // files when null) is what the server reads and writes through.
    explicit TestServer(const std::map<std::string, std::string>& files = defaultFiles(),
                        platform::Files* fs = nullptr, std::size_t followWorkFrom = kFollowWorkFrom);
    ~TestServer();

    KorvakServer& server() { return *srv; }
    // A new server in the same folder, as after a restart of the process:
    // server.cfg read again, nothing kept but what the files hold. A clean
    // one stops the old server as a stop request does; else as a crash.
    void restart(bool clean = true);
    std::uint16_t port() const { return srv->listenPort; }
    // n passes of the server; after each, what it sent has reached its
    // clients' receive queues (where the system can tell).
    void tick(int n = 1);
    // Waits until the output the server has sent reached its clients.
    void deliverOutput();
    // Ticks (sleeping 1 ms of real time between ticks, clock unchanged)
    // until pred holds or maxMs of real time pass.
    bool pumpUntil(const std::function<bool()>& pred, int maxMs = 2000);
    // Connects a client and ticks until the server has accepted it.
    std::unique_ptr<TestClient> connect();
    Client& context(std::size_t i) { return *srv->clients.at(i); }
    // Ticks until the client has received a frame; returns its payload, or
    // an empty payload after maxMs.
    Bytes nextFrame(TestClient& c, int maxMs = 2000);
    // Ticks until the client has received a frame of this type (earlier
    // frames of other types are dropped).
    Bytes nextFrameOfType(TestClient& c, std::uint8_t type, int maxMs = 2000);
    // Ticks a little and returns every frame the client received meanwhile.
    std::vector<Bytes> framesAfterTicks(TestClient& c, int ticks = 5);

    TempDir dir;
    ManualClock clock;
    platform::CapturingConsole console;
    AuthSettings auth;
    ServerConfig config;
    Whitelist whitelist;
    MessageList messages;
    ServerSettings settings;
    platform::Files* files = nullptr;
    std::unique_ptr<KorvakServer> srv;

private:
    void build(const ServerSetup& setup);
    // Waits for the background file work the server left.
    void settleFiles();
    std::vector<platform::SocketHandle> sockets_;  // reused by deliverOutput
};

// The login message payload (type byte included).
Bytes loginPayload(const std::string& name, const std::string& hash = "",
                   std::int32_t version = 100, std::int32_t language = 0,
                   std::int32_t side = 200, std::int32_t loginInfo = 7,
                   std::uint16_t udpPort = 4000, std::int32_t variant = 0);

// The client side of the token chain: advances `chain` one link.
std::array<std::uint8_t, 20> nextLink(std::array<std::uint8_t, 20>& chain,
                                      const std::array<std::uint8_t, 20>& key = kTestAuthKey);

// A state update carrying the next link of `chain`.
Bytes statePayload(std::array<std::uint8_t, 20>& chain);

// A ban or a player record in the server's kept state as if its files had
// held it at start: no file, journal, database or event hears of it.
void loadBan(KorvakServer& server, const std::string& key, const std::string& reason);
void loadRecord(KorvakServer& server, const std::string& key, PlayerRecord record = {});

}  // namespace support
