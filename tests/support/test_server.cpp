/*
 * Runs a KorvakServer inside the test process, on a temporary folder of settings files, and talks
 * to it through real loopback sockets. The server moves only when the test calls tick() or a
 * helper built on pumpUntil(), so client and server take turns on one thread. Msg builds a
 * payload, frame() puts its length in front, sendRaw() sends it, and drain() cuts the answers back
 * into payloads. After each tick the helpers wait for the output to reach the clients, where the
 * system can tell. On the way out the server goes first, then pending disk work is settled, and
 * only then can the folder be removed.
 */
#include "support/test_server.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "accounts/sha1.h"
#include "platform/net.h"
#include "platform/random.h"
#include "support/loopback_delivery.h"

namespace support {

// Binding to port 0 lets the system choose a free port. The number must be read before the socket
// is closed, and nothing reserves it afterwards.
std::uint16_t freePort() {
    platform::SocketHandle s = platform::openTcpSocket();
    platform::bindToAddress(s, platform::loopbackAddress(), 0);
    const std::uint16_t port = platform::boundPort(s);
    platform::closeSocket(s);
    return port;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string stringOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

Msg& Msg::byte(std::uint8_t v) {
    b.push_back(v);
    return *this;
}
// Low byte first: 0x01020304 goes out as 04 03 02 01. The shifts work on the unsigned value, so -1
// becomes four FF bytes.
Msg& Msg::i32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return *this;
}
Msg& Msg::u16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}
// The length takes one byte, so s may have at most 255 bytes; 300 would be announced as 44.
Msg& Msg::str(std::string_view s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
}
Msg& Msg::raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
}
Msg& Msg::raw(const Bytes& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
}

// The length counts the payload without its own two bytes, low byte first: 300 bytes of payload
// start with 2C 01. It holds up to 65535, and drain() reads the same layout.
Bytes frame(const Bytes& payload) {
    Bytes f;
    f.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    f.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary folder");
    static const char* hex = "0123456789abcdef";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint8_t r[6];
        if (!platform::secureRandomBytes(r, sizeof r)) break;
        std::string name = "korvak-test-";
        for (auto b : r) {
            name += hex[b >> 4];
            name += hex[b & 15];
        }
        fs::path p = base / name;
        // False for a name that already exists, so a folder left by another run is never taken
        // over; the next attempt draws a new name.
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, ec);
            // Forward slashes work on Windows too, and callers append names.
            path = p.generic_string() + "/";
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

namespace {

// Keeps the first failure; an entry already gone is none.
void removeEntry(const fs::path& p, std::error_code& failure) {
    std::error_code ec, probe;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present and its failure is kept.
    if (!fs::remove(p, ec) && ec && fs::symlink_status(p, probe).type() != fs::file_type::not_found &&
        !failure)
        failure = ec;
}

void removeTree(const fs::path& dir, std::error_code& failure) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // The names are collected before anything is removed, because changing a folder during its
    // iteration leaves open what the iterator still shows.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& e : entries) {
        std::error_code probe;
        // A link to a folder is not a directory here: the link is removed and what it points to
        // stays untouched.
        if (fs::symlink_status(e, probe).type() == fs::file_type::directory)
            removeTree(e, failure);
        else
            removeEntry(e, failure);
    }
    removeEntry(dir, failure);
}

}  // namespace

bool removeFolder(const std::string& path, std::error_code& failure) {
    failure.clear();
    removeTree(fs::path(path), failure);
    return !failure;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A destructor must not throw, so a folder that cannot be removed is only reported.
    if (!removeFolder(path, ec))
        std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
}

void TempDir::write(const std::string& name, std::string_view content) const {
    // Binary mode here and in read() keeps "\n" as one byte on Windows, so tests can compare file
    // contents exactly.
    std::ofstream f(path + name, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A missing file reads as an empty string; exists() tells the two apart.
std::string TempDir::read(const std::string& name) const {
    std::ifstream f(path + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::path(path + name), ec);
}

void TempDir::remove(const std::string& name) const {
    std::error_code ec;
    fs::remove(fs::path(path + name), ec);
}

namespace {

// Waits for a started connection to settle: writable once connected; on
// Winsock a refused attempt shows as an exceptional condition instead.
bool waitConnected(platform::SocketHandle s, int maxMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        // Writable alone does not mean connected: a refused attempt can also make a socket
        // writable, so the pending error decides.
        if (platform::testReadiness(s, platform::Readiness::Writable) > 0 ||
            platform::testReadiness(s, platform::Readiness::Exceptional) > 0)
            return platform::pendingError(s) == 0;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TestClient::TestClient(std::uint16_t port) {
    platform::SocketHandle s = platform::openTcpSocket();
    if (s == platform::kInvalidSocket) throw std::runtime_error("socket failed");
    if (!platform::connectTo(s, platform::loopbackAddress(), port) || !waitConnected(s, 10000)) {
        // The destructor does not run when the constructor throws, so the socket has to be closed
        // here.
        platform::closeSocket(s);
        throw std::runtime_error("connect failed");
    }
    // Small frames then leave at once instead of being held back to be joined with later ones.
    platform::setNoDelay(s);
    // Winsock handles fit in 32 bits, so the int field holds either kind.
    fd = static_cast<int>(s);
}

TestClient::~TestClient() {
    if (fd >= 0) platform::closeSocket(fd);
}

void TestClient::sendRaw(const Bytes& bytes) {
    std::size_t off = 0;
    // The five seconds cover the whole message, however many partial sends it takes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (off < bytes.size()) {
        platform::IoResult r = platform::sendBytes(fd, bytes.data() + off, bytes.size() - off);
        if (r.ok && r.bytes > 0) {
            off += r.bytes;
        } else if (r.wouldBlock) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("send stuck");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            return;  // the server has gone; the test sees it on reading
        }
    }
    // The server's next pass finds the bytes there (where the system can tell).
    waitDelivered(fd);
}

// Takes all that has arrived without waiting, then moves each complete frame to inbox without its
// length. The bytes 02 00 AA BB 03 give the frame AA BB, and 03 stays in received for the next
// call. False means the connection has ended; frames that came before the end are still in inbox.
bool TestClient::drain() {
    std::uint8_t buf[65536];
    for (;;) {
        platform::IoResult r = platform::receiveBytes(fd, buf, sizeof buf);
        if (r.ok && r.bytes > 0) {
            received.insert(received.end(), buf, buf + r.bytes);
            rawCount += r.bytes;
            continue;
        }
        // Anything but data or "would block" counts as the end of the connection.
        if (!r.wouldBlock) closed_ = true;
        break;
    }
    std::size_t pos = 0;
    while (received.size() - pos >= 2) {
        std::size_t len = received[pos] | static_cast<std::size_t>(received[pos + 1]) << 8;
        if (received.size() - pos < len + 2) break;
        inbox.emplace_back(received.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                           received.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
        pos += len + 2;
    }
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(pos));
    return !closed_;
}

std::vector<Bytes> TestClient::takeFrames() {
    drain();
    std::vector<Bytes> out;
    out.swap(inbox);
    return out;
}

const std::array<std::uint8_t, 20> kTestAuthKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76,
                                                   0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED,
                                                   0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B};
const char* const kTestHashPrefix = "test-prefix-23-chars-ab";      // 23 characters
const char* const kTestHashSuffix = "test-suffix-of-26-chars-xy";  // 26 characters

// Uses the same prefix and suffix that defaultFiles() writes to auth.cfg; the two must stay equal
// for a login with this hash to match.
std::string testPasswordHash(const std::string& password) {
    std::string all = std::string(kTestHashPrefix) + password + kTestHashSuffix;
    return sha1Hex(all.data(), all.size());
}

std::map<std::string, std::string> defaultFiles() {
    std::map<std::string, std::string> files;
    files["config.cfg"] =
        "100 1A2B Admin,Root "
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
        "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789_ "
        "darn,heck ****\n";
    std::string key;
    static const char* hex = "0123456789abcdef";
    // Two digits for each byte, high half first: 0x0F becomes "0f", so the key is 40 digits long.
    for (auto b : kTestAuthKey) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    files["auth.cfg"] = "authKey=" + key + "\nhashPrefix=" + kTestHashPrefix +
                        "\nhashSuffix=" + kTestHashSuffix + "\n";
    files["whitelist.txt"] = "Admin\nsecret\nBob\npw\n";
    // Texts name their own index, so a test sees which one was sent:
    // language 0 says T<n>, language 14 says H<n>.
    std::string lang = "[0]\n";
    for (int i = 1; i <= 58; ++i) lang += std::to_string(i) + "=T" + std::to_string(i) + "\n";
    lang += "[14]\n";
    for (int i = 1; i <= 58; ++i) lang += std::to_string(i) + "=H" + std::to_string(i) + "\n";
    files["lang.ini"] = lang;
    files["medals.cfg"] = "SP\nSpace medal\nK1\nKiller I\nK2\nKiller II\n";
    files["msglist.txt"] = "Hello\nWelcome\n";
    return files;
}

TestServer::TestServer(const std::map<std::string, std::string>& files, platform::Files* fs,
                       std::size_t followWorkFrom)
    : config(dir.path + "config.cfg"),
      whitelist(dir.path + "whitelist.txt"),
      messages(dir.path + "msglist.txt") {
    // The parameter hides the member of the same name. The member stays null when the system's own
    // files are used, which restart() and settleFiles() test for.
    this->files = fs;
    // Written straight to the disk, past fs, so its faults and records do not touch the starting
    // files. They must be there before the loads below.
    for (const auto& [name, content] : files) dir.write(name, content);
    config.load();
    // The whitelist is loaded with these settings, so they have to be read first.
    loadAuthSettings(dir.path + "auth.cfg", auth, console);
    loadServerSettings(fs ? *fs : platform::systemFiles(), dir.path + "server.cfg", settings,
                       console);
    config.useAuthSettings(&auth);
    whitelist.load(config, auth, console);
    messages.load(console);
    ServerSetup setup{config, whitelist, messages, clock, console, dir.path, 0, settings, fs};
    setup.databasePassword = auth.databasePassword;
    setup.followWorkFrom = followWorkFrom;
    build(setup);
}

void TestServer::build(const ServerSetup& setup) {
    // The UDP socket takes the number of the listener's ephemeral port,
    // which a UDP socket of another test running meanwhile may hold: then
    // the server is built again on another port, its console lines once.
    const std::size_t consoleBefore = console.text.size();
    for (int attempt = 0; attempt < 20; ++attempt) {
        srv = std::make_unique<KorvakServer>(setup);
        // Another port helps only where the listener opened and the UDP socket did not; a server
        // without a listener is handed back as it is.
        if (srv->udpSocket != platform::kInvalidSocket || srv->listenSocket == platform::kInvalidSocket)
            return;
        // The server goes before the console is cut back, so anything it writes while ending is
        // dropped too.
        srv.reset();
        console.text.resize(consoleBefore);
    }
    // After 20 failed attempts the next server is kept whatever its sockets, so srv is never null
    // on return.
    srv = std::make_unique<KorvakServer>(setup);
}

TestServer::~TestServer() {
    // The server must be gone before the disk is settled, or it could give the disk thread more
    // work. The folder, a member, is removed after this body.
    srv.reset();
    settleFiles();
}

void TestServer::settleFiles() {
    // The system's disk thread may still be replacing a file of the server
    // that has gone (the ban file after an expiry, say): its jobs run in
    // order, so once an empty one given now is done, so is all of that. A
    // process that has ended writes nothing more; and on Windows the folder
    // cannot go while that thread holds a file in it open. (A test's own
    // files work at once or when the test lets them.)
    if (files) return;
    platform::BackgroundReplace last = platform::systemFiles().inBackground(
        [](platform::Files&) { return platform::FileStatus{}; });
    platform::systemFiles().finished(last, platform::Wait::untilDone);
}

// Starts a new server on the same folder. Without `clean` the old one is destroyed with no
// stopCleanly(). Only server.cfg is read again; config, whitelist, messages and auth go on as they
// are in memory.
void TestServer::restart(bool clean) {
    if (clean) srv->stopCleanly();
    srv.reset();
    settleFiles();
    // Back to the defaults first, so a setting since taken out of server.cfg does not live on.
    settings = ServerSettings{};
    loadServerSettings(files ? *files : platform::systemFiles(), dir.path + "server.cfg",
                       settings, console);
    ServerSetup setup{config, whitelist, messages, clock, console, dir.path, 0, settings, files};
    setup.databasePassword = auth.databasePassword;
    build(setup);
}

void TestServer::tick(int n) {
    for (int i = 0; i < n; ++i) {
        srv->tick();
        deliverOutput();
    }
}

void TestServer::deliverOutput() {
    sockets_.clear();
    for (const auto& c : srv->clients) sockets_.push_back(c->socket);
    waitDelivered(sockets_.data(), sockets_.size());
}

// Ticks once before the first look at pred, and checks the time only after it, so even maxMs 0
// gives one full pass.
bool TestServer::pumpUntil(const std::function<bool()>& pred, int maxMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        srv->tick();
        deliverOutput();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

std::unique_ptr<TestClient> TestServer::connect() {
    auto c = std::make_unique<TestClient>(port());
    // The system completes the connection in the listener's queue, with no tick needed, so the
    // server has not yet counted the new client here.
    std::size_t before = srv->clients.size();
    pumpUntil([&] { return srv->clients.size() > before; });
    return c;
}

// Returns the oldest waiting frame and leaves the rest in inbox. Empty means the time ran out,
// though a frame without payload looks the same.
Bytes TestServer::nextFrame(TestClient& c, int maxMs) {
    if (!pumpUntil([&] { c.drain(); return !c.inbox.empty(); }, maxMs)) return {};
    Bytes f = c.inbox.front();
    c.inbox.erase(c.inbox.begin());
    return f;
}

// Frames of other types met on the way are dropped for good. Each wait gets the full maxMs: with
// 1000, another type arriving at 900 ms lets the search run to about 1900 ms.
Bytes TestServer::nextFrameOfType(TestClient& c, std::uint8_t type, int maxMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (std::chrono::steady_clock::now() < deadline) {
        Bytes f = nextFrame(c, maxMs);
        if (f.empty()) return {};
        if (f[0] == type) return f;
    }
    return {};
}

// The client is read once, after the last tick, so the result also holds frames left in inbox from
// before.
std::vector<Bytes> TestServer::framesAfterTicks(TestClient& c, int ticks) {
    for (int i = 0; i < ticks; ++i) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return c.takeFrames();
}

// The order of the fields is the wire layout. A name of 3 bytes and a hash of 40 make 68 bytes,
// before frame() adds its two.
Bytes loginPayload(const std::string& name, const std::string& hash, std::int32_t version,
                   std::int32_t language, std::int32_t side, std::int32_t loginInfo,
                   std::uint16_t udpPort, std::int32_t variant) {
    return Msg()
        .byte(1)
        .i32(version)
        .i32(language)
        .str(name)
        .str(hash)
        .i32(side)
        .i32(loginInfo)
        .u16(udpPort)
        .i32(variant);
}

// XORs the last link with the key and takes the SHA-1 of that as the new link. The chain is
// changed in place and each link depends on all before it, so call this exactly once for each
// message, in sending order.
std::array<std::uint8_t, 20> nextLink(std::array<std::uint8_t, 20>& chain,
                                      const std::array<std::uint8_t, 20>& key) {
    std::uint8_t m[20];
    for (int i = 0; i < 20; ++i) m[i] = chain[static_cast<std::size_t>(i)] ^ key[static_cast<std::size_t>(i)];
    chain = sha1(m, 20);
    return chain;
}

// 29 bytes: the type, a link of 20 and two zero numbers. Building it moves the chain on, even if
// the payload is never sent.
Bytes statePayload(std::array<std::uint8_t, 20>& chain) {
    auto link = nextLink(chain);
    return Msg().byte(2).raw(Bytes(link.begin(), link.end())).i32(0).i32(0);
}

// Puts the ban straight into the running server's state, with no file read. Fields of the entry
// other than the reason keep their defaults.
void loadBan(KorvakServer& server, const std::string& key, const std::string& reason) {
    store::BanEntry ban;
    ban.reason = reason;
    server.kept.apply(store::StoreChange::banned(key, std::move(ban)), kept::Origin::load);
}

void loadRecord(KorvakServer& server, const std::string& key, PlayerRecord record) {
    server.kept.apply(store::StoreChange::wholeRecord(key, std::move(record)), kept::Origin::load);
}

}  // namespace support
