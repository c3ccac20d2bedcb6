// korvak-probe against an in-process server: the probe runs in a thread
// with real loopback sockets while the test thread ticks the server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "net/packet_reader.h"
#include "platform/net.h"
#include "probe/probe.h"
#include "support/test_server.h"

namespace {

using support::TestServer;

struct ProbeResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the probe while ticking the server; `onPass` runs between ticks
// (on the server's thread) and may move the simulated clock.
ProbeResult runProbe(TestServer& ts, const probe::Options& options,
                     const std::function<void()>& onPass = [] {}) {
    // Filled by the probe's thread and read only after the join, so `done` is the only value that
    // needs to be atomic.
    ProbeResult r;
    std::atomic<bool> done{false};
    std::thread t([&] {
        r.code = probe::run(options, r.out, r.err);
        done = true;
    });
    ts.pumpUntil(
        [&] {
            // Runs before `done` is looked at, so it is called at least once per check, even in
            // the pass that finds the probe finished.
            onPass();
            return done.load();
        },
        20000);
    t.join();
    return r;
}

// The probe's own limit of 5000 ms lies well below the 20000 ms of the pump in runProbe, so a
// probe without an answer reports its own error before the pump gives up.
probe::Options optionsFor(const TestServer& ts) {
    probe::Options o;
    o.port = ts.port();
    o.variant = 0;  // the variant of the test clients
    o.timeoutMs = 5000;
    return o;
}

// The pointer is borrowed from the server's client list, so look it up again on each pass instead
// of keeping it across ticks. Null means that no client has that name, as before the probe has
// logged in.
Client* clientNamed(TestServer& ts, const std::string& name) {
    for (auto& c : ts.server().clients)
        if (c->name == name) return c.get();
    return nullptr;
}

TEST(Probe, GuestSeesWelcomeWeatherAndItselfThenLeaves) {
    TestServer ts;
    ts.tick();  // the first weather step (8 to 9) before the probe logs in
    ProbeResult r = runProbe(ts, optionsFor(ts));
    ASSERT_EQ(r.code, probe::kExitOk) << r.err;
    // Colour escapes stripped from the welcome line 11 01 T12 11 03 name 11 01 T13.
    EXPECT_NE(r.out.find("Welcome: T12probeT13\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Weather: 9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 player, 1 listed\n"), std::string::npos) << r.out;
    // The line breaks on both sides pin the whole row, so a changed column width fails here as
    // well.
    EXPECT_NE(r.out.find("\n       2  probe               127       0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // The probe has already ended, but the server notices the closed connection only in its own
    // passes, so it has to be pumped until the list is empty.
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
    EXPECT_NE(ts.console.text.find("probe lecsatlakozott \n"), std::string::npos);
}

TEST(Probe, RefusedLoginPrintsTheKickReason) {
    struct Case {
        const char* what;
        std::string name;
        std::int32_t version;
        const char* reason;
    };
    // Each case spoils one thing and leaves the others acceptable: version 99 is one below the 100
    // used by the other two, and "pro be" differs from a good name by its space.
    const Case cases[] = {
        {"registered name without password", "Bob", 100, "T7"},
        {"client version too old", "probe", 99, "T1"},
        {"character not allowed", "pro be", 100, "T5"},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that one refusal cannot influence the next.
        TestServer ts;
        probe::Options o = optionsFor(ts);
        o.name = c.name;
        o.version = c.version;
        ProbeResult r = runProbe(ts, o);
        EXPECT_EQ(r.code, probe::kExitRefused) << c.what;
        EXPECT_EQ(r.err, std::string("korvak-probe: the server refused the login: ") + c.reason + "\n")
            << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// A registered player whose state updates authenticate is listed only to
// clients that authenticate too; --auth lets the probe be one of them.
TEST(Probe, AuthenticatedPlayersListedOnlyWithAuth) {
    TestServer ts;
    auto bob = ts.connect();
    bob->sendPayload(support::loginPayload("Bob", support::testPasswordHash("pw")));
    auto accepted = ts.nextFrameOfType(*bob, 1);
    // The 20 bytes of the chain sit at offsets 5 to 24 of the 29-byte acceptance. The size is
    // asserted first because the copy below would otherwise read past a shorter frame.
    ASSERT_EQ(accepted.size(), 29u);
    std::array<std::uint8_t, 20> chain;
    std::copy(accepted.begin() + 5, accepted.begin() + 25, chain.begin());
    bob->sendPayload(support::statePayload(chain));
    // Bob must count as authenticated before the probe starts; until then he is not yet the kind
    // of player that is hidden from it.
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.context(0).authOk; }));

    probe::Options o = optionsFor(ts);
    ProbeResult plain = runProbe(ts, o);
    ASSERT_EQ(plain.code, probe::kExitOk) << plain.err;
    // The total still counts Bob, only his entry is left out: 2 players, 1 listed. The output then
    // mentions --auth, and no longer does so once both are listed.
    EXPECT_NE(plain.out.find("2 players, 1 listed\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Bob"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("--auth"), std::string::npos) << plain.out;

    o.authFile = ts.dir.path + "auth.cfg";
    // A latch: the callback runs on every pass, but the clock may jump only once. The 2600 ms go
    // just past the latest due time of 2500 ms.
    bool advanced = false;
    ProbeResult withAuth = runProbe(ts, o, [&] {
        // Once the probe's token has been accepted, the next list is due
        // 2 to 2.5 s later.
        Client* p = clientNamed(ts, "probe");
        if (!advanced && p && p->authOk) {
            ts.clock.advance(2600);
            advanced = true;
        }
    });
    ASSERT_EQ(withAuth.code, probe::kExitOk) << withAuth.err;
    EXPECT_NE(withAuth.out.find("2 players, 2 listed\n"), std::string::npos) << withAuth.out;
    EXPECT_NE(withAuth.out.find("Bob"), std::string::npos) << withAuth.out;
    EXPECT_NE(withAuth.out.find("probe"), std::string::npos) << withAuth.out;
    EXPECT_EQ(withAuth.out.find("--auth"), std::string::npos) << withAuth.out;
}

// No server is started: the file is checked before the network matters, so the result is a usage
// error and not kExitUnreachable.
TEST(Probe, UnusableAuthFileIsAUsageError) {
    probe::Options o;
    o.authFile = "/nonexistent/auth.cfg";
    std::string out, err;
    EXPECT_EQ(probe::run(o, out, err), probe::kExitUsage);
    EXPECT_NE(err.find("no usable authKey in /nonexistent/auth.cfg"), std::string::npos) << err;
}

// A socket on an ephemeral port that never accepts anything: listening,
// or (listen = false) only holding the port, so a connection to it is
// refused and no other test's listener can take the port meanwhile.
struct SilentListener {
    // Port 0 lets the system choose a free port, so the number can be read back only after the
    // bind.
    explicit SilentListener(bool listen = true) {
        s = platform::openTcpSocket();
        EXPECT_TRUE(platform::bindAnyAddress(s, 0));
        if (listen) {
            // The system completes connections into the backlog without an accept, so a probe does
            // connect here and then waits for an answer.
            EXPECT_TRUE(platform::listenOn(s, 5));
        }
        port = platform::boundPort(s);
    }
    // The port stays held until the end of the scope, so the object must outlive the probe runs
    // that use its number.
    ~SilentListener() { platform::closeSocket(s); }
    platform::SocketHandle s;
    std::uint16_t port = 0;
};

TEST(Probe, UnreachableOrSilentServerFailsAfterTimeOut) {
    SilentListener closed(false);
    const std::uint16_t closedPort = closed.port;
    probe::Options o;
    o.port = closedPort;
    // Kept short because the silent case waits for all of it; 300 ms is also the "0.3 s" in the
    // message below.
    o.timeoutMs = 300;
    std::string out, err;
    EXPECT_EQ(probe::run(o, out, err), probe::kExitUnreachable);
    EXPECT_NE(err.find("cannot connect to 127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << err;

    SilentListener silent;
    o.port = silent.port;
    // Emptied so that the second search cannot be met by text from the first run.
    err.clear();
    EXPECT_EQ(probe::run(o, out, err), probe::kExitUnreachable);
    EXPECT_NE(err.find("no complete answer from 127.0.0.1:" + std::to_string(silent.port) +
                       " within 0.3 s (no login acceptance)"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "");
}

// Copies the sample files by name into the map a TestServer is built from. Binary mode keeps their
// line ends and non-ASCII bytes as they are; a file that cannot be opened goes in as empty text.
std::map<std::string, std::string> sampleFiles() {
    std::map<std::string, std::string> files;
    for (const char* name : {"config.cfg", "auth.cfg", "whitelist.txt", "lang.ini", "medals.cfg", "msglist.txt"}) {
        std::ifstream f(std::string(KORVAK_DATA_DIR "/") + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        files[name] = ss.str();
    }
    return files;
}

// What `make run` and `build/korvak-probe 127.0.0.1` do on a fresh clone.
TEST(Probe, DefaultsFitTheSampleInstallation) {
    TestServer ts(sampleFiles());
    // Unlike optionsFor, this keeps the default variant, which shows up as 0x1 in the output
    // below.
    probe::Options o;  // defaults, but the test server's port
    o.port = ts.port();
    ProbeResult r = runProbe(ts, o);
    ASSERT_EQ(r.code, probe::kExitOk) << r.err << ts.console.text;
    EXPECT_NE(r.out.find("Welcome: Welcome, probe! You play as a guest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("variant 0x1): 1 player, 1 listed\n"), std::string::npos) << r.out;
}

TEST(ProbeArguments, ParsesOptionsAndRejectsBadOnes) {
    probe::Options o;
    std::string error;
    ASSERT_EQ(probe::parseArguments({}, o, error), probe::Parsed::Run);
    EXPECT_EQ(o.host, "127.0.0.1");
    std::uint32_t loopback = 0;
    ASSERT_TRUE(probe::parseIpv4("127.0.0.1", loopback));
    // The address is filled in even when no host is given, so a caller need not parse the default
    // host itself.
    EXPECT_EQ(o.address, loopback);
    EXPECT_EQ(o.port, 25252);
    EXPECT_EQ(o.name, "probe");
    EXPECT_EQ(o.version, probe::kDefaultVersion);

    ASSERT_EQ(probe::parseArguments({"127.0.0.2", "--port", "1234", "--name", "Zed", "--version", "-7",
                                     "--variant", "0x1A2b", "--timeout", "3", "--auth", "a.cfg"},
                                    o, error),
              probe::Parsed::Run)
        << error;
    // Looks at the bytes in memory: the address is kept in network order, first octet first,
    // whatever the byte order of the machine.
    const std::uint8_t* a = reinterpret_cast<const std::uint8_t*>(&o.address);
    EXPECT_EQ(a[0], 127);
    EXPECT_EQ(a[3], 2);
    EXPECT_EQ(o.port, 1234);
    EXPECT_EQ(o.name, "Zed");
    EXPECT_EQ(o.version, -7);
    EXPECT_EQ(o.variant, 0x1A2Bu);
    // The option is given in seconds and stored in milliseconds: 3 becomes 3000.
    EXPECT_EQ(o.timeoutMs, 3000u);
    EXPECT_EQ(o.authFile, "a.cfg");

    probe::Options h;
    EXPECT_EQ(probe::parseArguments({"--help"}, h, error), probe::Parsed::Help);

    // Several values sit just past a limit: 65536 is one more than 16 bits hold, 2147483648 one
    // more than a signed 32-bit number, and 123456789, read as hex, has nine digits where 32 bits
    // hold eight. The pair of addresses fails because only one host may be given.
    const std::vector<std::vector<std::string>> bad = {
        {"--port", "0"},       {"--port", "65536"},   {"--port", "12x"},  {"--port"},
        {"--version", "2147483648"}, {"--variant", "123456789"}, {"--variant", "0xg"},
        {"--timeout", "0"},    {"--name", ""},        {"--colour", "x"},  {"1.2.3"},
        {"256.0.0.1"},         {"1.2.3.4.5"},         {"1.2.3.4", "5.6.7.8"}, {"example.org"},
    };
    for (const auto& args : bad) {
        probe::Options b;
        // Without this, a message left by the previous case would satisfy the check that an error
        // was reported.
        error.clear();
        EXPECT_EQ(probe::parseArguments(args, b, error), probe::Parsed::Error) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

TEST(ProbeText, ColourEscapesStrippedAndControlBytesShown) {
    // An escape is 0x11 and the one byte after it, whatever that byte is. The literal is split
    // before "Bob" because B is a hex digit and would be taken into \xE0.
    EXPECT_EQ(probe::readableText("\x11\x01Hi \x11\xE0" "Bob\x11\x03"), "Hi Bob");
    EXPECT_EQ(probe::readableText("a\x05" "b\x7F"), "a\\x05b\\x7F");
    EXPECT_EQ(probe::readableText("end\x11"), "end");  // a cut-off escape
    EXPECT_EQ(probe::readableText("caf\xE9"), "caf\xE9");  // other bytes as they are
}

TEST(ProbeText, PlayerListDecodesOrIsRefused) {
    // One entry in wire order: four address bytes, UDP port 4000, id 2, the name, an empty string,
    // then three numbers, of which 200 is read back as the side and the last, 5, as the kills.
    support::Bytes entry = support::Msg().raw(support::Bytes{127, 0, 0, 1}).u16(4000).i32(2).str("Ann").str("")
                               .i32(200).i32(7).i32(5);
    // The leading count says 3 though only one entry follows. That is valid, since the count
    // includes players who are not listed; the entries are read until the data ends.
    support::Bytes list = support::Msg().i32(3).raw(entry);
    PacketReader r(list.data(), list.size());
    probe::PlayerList decoded;
    ASSERT_TRUE(probe::decodePlayerList(r, decoded));
    EXPECT_EQ(decoded.count, 3);
    ASSERT_EQ(decoded.players.size(), 1u);
    EXPECT_EQ(decoded.players[0].name, "Ann");
    EXPECT_EQ(decoded.players[0].udpPort, 4000);
    EXPECT_EQ(decoded.players[0].side, 200);
    EXPECT_EQ(decoded.players[0].kills, 5);

    // Leaves three of the four bytes of the last number, so the whole list must be refused. A new
    // reader is needed because the first has already read to its end.
    list.pop_back();  // an entry cut short
    PacketReader cut(list.data(), list.size());
    EXPECT_FALSE(probe::decodePlayerList(cut, decoded));
}

}  // namespace
