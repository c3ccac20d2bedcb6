/*
 * Checks what the server does with a login message: the exact frames it sends back, the state it
 * leaves on the connection, the kept records and the log. Most tests connect a client, drop its
 * start-up frames, send one hand-built payload through loginFrames and compare the reply byte for
 * byte with frames put together by the small builders at the top. Where the connection's state has
 * to be read before a refused connection is removed, the login handler is called directly instead.
 * Contexts are addressed by their place in the client list, so the order in which a test connects
 * its clients matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>

#include "protocol/message_types.h"
#include "platform/net.h"
#include "support/test_server.h"

using namespace support;

namespace {

// Hashes of the passwords that belong to Bob and Admin; swapping the two gives a well-formed hash
// that is wrong for the name.
const std::string kBobHash = testPasswordHash("pw");
const std::string kAdminHash = testPasswordHash("secret");

// A connected client whose start-up frames have been dropped.
std::unique_ptr<TestClient> connectQuiet(TestServer& ts) {
    auto c = ts.connect();
    // The first tick also runs the timed jobs, a weather step among them. With these behind it, a
    // test can count the login's frames exactly and set the weather itself.
    ts.framesAfterTicks(*c, 3);
    return c;
}

// What a login brings back: every frame but the periodic player list and
// key reminder, which depend on time rather than on the login.
std::vector<Bytes> loginFrames(TestServer& ts, TestClient& c, const Bytes& payload) {
    // The first reply is waited for, then five more ticks collect whatever follows it. Silence
    // gives an empty list, so callers check the count before they index a frame.
    c.sendPayload(payload);
    std::vector<Bytes> frames;
    Bytes first = ts.nextFrame(c);
    if (!first.empty()) frames.push_back(first);
    for (auto& f : ts.framesAfterTicks(c, 5)) frames.push_back(f);
    std::erase_if(frames, [](const Bytes& f) { return f[0] == kServerPlayerList || f[0] == kServerKey; });
    return frames;
}

// The byte before the reason is the flag: 1 for a breach of the protocol such as a bad version or
// trailing bytes, 0 for an ordinary refusal such as a wrong password.
Bytes kickFrame(const std::string& reason, bool flag) {
    return Msg().byte(kServerKick).byte(flag ? 1 : 0).str(reason);
}

Bytes weatherFrame(std::uint8_t value) { return Msg().byte(kServerWeather).byte(value); }

// Kind 0 is a plain line, as opposed to an announcement with kind 1, and the trailing value is
// zero.
Bytes textLine(const std::string& line) { return Msg().byte(kServerText).byte(0).str(line).i32(0); }

// The chain goes in as 20 raw bytes without a length, which makes the frame 1 + 4 + 20 + 4 = 29
// bytes.
Bytes acceptance(const Client& ctx, const std::array<std::uint8_t, 20>& chain, std::int32_t kills) {
    return Msg().byte(kServerLoginAccepted).i32(ctx.id).raw(Bytes(chain.begin(), chain.end())).i32(kills);
}

// Byte 0x11 and the byte after it form a colour code: the name stands in colour 3 and the text
// around it in colour 1.
std::string welcome(const std::string& before, const std::string& name, const std::string& after) {
    return "\x11\x01" + before + "\x11\x03" + name + "\x11\x01" + after;
}

// Searches the whole console text, so the answer is about one attempt only while the server is new
// for each case.
bool hasLoginLine(const TestServer& ts) { return ts.console.text.find("Login ") != std::string::npos; }

}  // namespace

TEST(Login, RefusalsInTheirOrder) {
    std::string upperBobHash = kBobHash;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (auto& ch : upperBobHash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string name15(15, 'q');
    struct Case {
        const char* what;
        Bytes payload;
        const char* reason;
        bool flag;
        bool loginLine;  // the attempt was logged before the refusal
    };
    // Several payloads break two rules at once, and the reason shows which check comes first:
    // version, then empty name, length, characters, and the exact end of the message. Sixteen
    // dashes give T4 and not T5, for example. Only after these is the attempt logged and the hash
    // looked at. The letter before the number follows the language: 14 gives H, while 5 counts as
    // 0 and gives T. A name whose length byte promises five bytes but brings two is read as empty,
    // hence T3.
    const Case cases[] = {
        {"version too old", loginPayload("Bob", kBobHash, 99), "T1", true, false},
        {"language 14", loginPayload("Bob", kBobHash, 99, 14), "H1", true, false},
        {"language 5 is 0", loginPayload("Bob", kBobHash, 99, 5), "T1", true, false},
        {"negative version", loginPayload("", "", -1000), "T1", true, false},
        {"version before name", loginPayload("", "", 99), "T1", true, false},
        {"empty name", loginPayload(""), "T3", false, false},
        {"name cut short", Msg().byte(1).i32(100).i32(0).byte(5).raw("ab"), "T3", false, false},
        {"16 bytes", loginPayload(name15 + "q"), "T4", false, false},
        {"16 bytes, bad characters", loginPayload(std::string(16, '-')), "T4", false, false},
        {"character not allowed", loginPayload("Bo-b"), "T5", false, false},
        {"name before the tail", Msg().raw(loginPayload("Bo b", kBobHash)).byte(0), "T5", false, false},
        {"one extra byte", Msg().raw(loginPayload("Carol")).byte(0), "T6", true, false},
        {"cut after the name", Msg().byte(1).i32(100).i32(0).str("Carol").str(""), "T6", true, false},
        {"hash for an unknown name", loginPayload("Carol", kBobHash), "T14", false, true},
        {"whitelisted, no hash", loginPayload("Bob"), "T7", false, true},
        {"whitelisted, upper-case hash", loginPayload("Bob", upperBobHash), "T7", false, true},
        {"whitelisted, wrong hash", loginPayload("Bob", kAdminHash), "T7", false, true},
        {"whitelisted, hash cut short", loginPayload("bob", kBobHash.substr(0, 39)), "T7", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new server for each case keeps log lines and records of earlier attempts out of the
        // checks below.
        TestServer ts;
        auto c = connectQuiet(ts);
        auto frames = loginFrames(ts, *c, k.payload);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], kickFrame(k.reason, k.flag));
        EXPECT_EQ(hasLoginLine(ts), k.loginLine) << ts.console.text;
        // A refusal must not create a record, not even for the whitelisted name.
        EXPECT_TRUE(ts.server().kept.records().empty());
    }
}

TEST(Login, SecondLoginOnAConnection) {
    TestServer ts;
    auto c = connectQuiet(ts);
    auto& ctx = ts.context(0);
    // The earlier login is set up by hand, with flags that the second attempt has to clear.
    ctx.loggedIn = true;
    ctx.name = "Bob";
    ctx.inDuel = true;
    ctx.isRealmAdmin = true;
    // Handled here so the context can be looked at before it is removed.
    Bytes again = loginPayload("Carol", "", 100, 14);
    // The payload begins with the message type, which the handler expects to have been read
    // already, so the reader starts one byte in.
    PacketReader reader(again.data() + 1, again.size() - 1);
    ts.server().login(ctx, reader);
    EXPECT_TRUE(ctx.closing);
    // The language is taken over before the refusal, which is why the reason below reads H2 and
    // not T2.
    EXPECT_EQ(ctx.language, 14);
    EXPECT_FALSE(ctx.inDuel);
    EXPECT_FALSE(ctx.isRealmAdmin);
    EXPECT_EQ(ctx.name, "Bob");  // the kick line shows the logged-in name
    EXPECT_NE(ts.console.text.find("Kicked Bob: H2"), std::string::npos);
    EXPECT_EQ(ts.nextFrame(*c), kickFrame("H2", true));
}

TEST(Login, GuestAdmission) {
    TestServer ts;
    auto c = connectQuiet(ts);
    auto& ctx = ts.context(0);
    // Copied before the login, so that the check further down can show the login left the chain
    // unchanged.
    const auto chain = ctx.authChain;
    const std::string name15 = "Carol0123456789";
    // Fifteen bytes is the longest name accepted; one more is refused with T4. The numbers after
    // it are version, language, side, login info, UDP port and client variant, with a negative
    // side and a port above 32767 to show that both arrive intact.
    auto frames = loginFrames(ts, *c, loginPayload(name15, "", 100, 0, -5, 77, 0xBEEF, 9));
    // Variant 9 differs from the configured one, yet there is no text 50 among the three frames: a
    // guest is not told.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], acceptance(ctx, chain, 0));
    EXPECT_EQ(frames[0].size(), 29u);
    EXPECT_EQ(frames[1], textLine(welcome("T12", name15, "T13")));
    EXPECT_EQ(frames[2], weatherFrame(ts.server().world.weather));

    EXPECT_TRUE(ctx.loggedIn);
    EXPECT_FALSE(ctx.registered);
    EXPECT_FALSE(ctx.isAdmin);
    EXPECT_EQ(ctx.name, name15);
    EXPECT_EQ(ctx.side, -5);
    EXPECT_EQ(ctx.loginInfo, 77);
    EXPECT_EQ(ctx.udpPort, 0xBEEF);
    EXPECT_EQ(ctx.clientVariant, 9);
    EXPECT_EQ(ctx.authChain, chain);
    EXPECT_TRUE(ts.server().kept.records().empty());  // guests get no record
    EXPECT_NE(ts.console.text.find("Login " + name15 + " from 127.0.0.1\n"), std::string::npos);
    EXPECT_NE(ts.server().chatLog.find(" - Login " + name15 + " from 127.0.0.1\r\n"),
              std::string::npos);
}

TEST(Login, DisableKillEventOnlyForGuests) {
    TestServer ts;
    ts.server().world.killsDisabled = true;
    auto guest = connectQuiet(ts);
    // Set once connectQuiet has run its ticks, because the step made there would otherwise change
    // the value.
    ts.server().world.weather = 3;  // after the first weather step
    auto frames = loginFrames(ts, *guest, loginPayload("Carol"));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2], weatherFrame(3));
    EXPECT_EQ(frames[3], Bytes(Msg().byte(kServerEvent).str("disablekill").i32(0)));

    auto bob = connectQuiet(ts);
    // The variant matches the configured 1A2B, so no text 50 is sent, and three frames prove that
    // the kill event is missing.
    frames = loginFrames(ts, *bob, loginPayload("Bob", kBobHash, 100, 0, 200, 7, 4000, 0x1A2B));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], weatherFrame(3));
}

TEST(Login, RegisteredAdmission) {
    TestServer ts;
    auto c = connectQuiet(ts);
    auto& ctx = ts.context(0);
    const auto chain = ctx.authChain;
    // Variant 0 differs from the configured 1A2B: text 50 comes before the weather.
    auto frames = loginFrames(ts, *c, loginPayload("Bob", kBobHash, 100, 14));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], acceptance(ctx, chain, 0));
    EXPECT_EQ(frames[1], textLine(welcome("H8", "Bob", "H9")));
    EXPECT_EQ(frames[2], textLine("H50"));
    EXPECT_EQ(frames[3], weatherFrame(ts.server().world.weather));
    EXPECT_TRUE(ctx.loggedIn);
    EXPECT_TRUE(ctx.registered);
    EXPECT_FALSE(ctx.isAdmin);
    // The record is kept under the translated name, "bob", and not as it was typed.
    EXPECT_EQ(ts.server().kept.records().count("bob"), 1u);

    auto same = connectQuiet(ts);
    frames = loginFrames(ts, *same, loginPayload("Admin", kAdminHash, 100, 0, 200, 7, 4000, 0x1A2B));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], textLine(welcome("T8", "Admin", "T9")));
    EXPECT_EQ(frames[2], weatherFrame(ts.server().world.weather));
}

TEST(Login, KillTotalOfALaterLogin) {
    TestServer ts;
    {
        auto c = connectQuiet(ts);
        auto frames = loginFrames(ts, *c, loginPayload("Bob", kBobHash));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0], acceptance(ts.context(0), ts.context(0).authChain, 0));
    }
    // The old connection has to be gone first. It would still hold the name and refuse the new
    // login with T37, and context 0 would still mean the old client.
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
    // Puts three kills under the translated key, which the acceptance frame of the next login must
    // then report.
    loadRecord(ts.server(), "bob", PlayerRecord{3, {}});
    // Another spelling that translates alike reaches the same record.
    auto c = connectQuiet(ts);
    auto frames = loginFrames(ts, *c, loginPayload("BOB", kBobHash));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], acceptance(ts.context(0), ts.context(0).authChain, 3));
    EXPECT_EQ(ts.server().kept.records().size(), 1u);
}

TEST(Login, OneConnectionPerRegisteredName) {
    TestServer ts;
    auto first = connectQuiet(ts);
    // Four frames, because the default variant 0 adds text 50 to acceptance, welcome and weather.
    ASSERT_EQ(loginFrames(ts, *first, loginPayload("Bob", kBobHash)).size(), 4u);
    // The second spelling shows that the comparison uses the translated name, so a change of case
    // does not get round the rule.
    for (const char* name : {"Bob", "bOB"}) {
        SCOPED_TRACE(name);
        auto second = connectQuiet(ts);
        auto frames = loginFrames(ts, *second, loginPayload(name, kBobHash));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], kickFrame("T37", false));
    }
    // It is the newcomer that is turned away; the connection already playing stays untouched.
    EXPECT_TRUE(ts.context(0).loggedIn);
    EXPECT_FALSE(ts.context(0).closing);

    // Guests may share a name, also with each other's translation.
    auto g1 = connectQuiet(ts);
    auto g2 = connectQuiet(ts);
    EXPECT_EQ(loginFrames(ts, *g1, loginPayload("Carol"))[0][0], kServerLoginAccepted);
    EXPECT_EQ(loginFrames(ts, *g2, loginPayload("carol"))[0][0], kServerLoginAccepted);
}

TEST(Login, Bans) {
    struct Case {
        const char* what;
        std::uint32_t address;  // network order
        const char* banKey;
        const char* name;
        const char* dotted;
    };
    const Case cases[] = {
        {"translated name", 0x0100007F, "carol", "CaRoL", "127.0.0.1"},
        {"registered name", 0x0100007F, "bob", "Bob", "127.0.0.1"},
        {"10.0.0.200", 0xC800000A, "-939524086", "Carol", "10.0.0.200"},
        {"192.168.1.10", 0x0A01A8C0, "167880896", "Carol", "192.168.1.10"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TestServer ts;
        auto c = connectQuiet(ts);
        // The test connects over loopback, so the address is replaced before the login looks for a
        // ban.
        ts.context(0).udpAddress = k.address;
        // The ban's text is put straight after the text number, so its leading space is what
        // separates the two in "T34 cheating".
        loadBan(ts.server(), k.banKey, " cheating");
        // Bob sends his correct hash, so a wrong password cannot be the cause of the refusal.
        // Comparing with a std::string compares the characters, not the pointers.
        auto frames = loginFrames(ts, *c, loginPayload(k.name, k.name == std::string("Bob") ? kBobHash : ""));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], kickFrame("T34 cheating", false));
        EXPECT_NE(ts.console.text.find(std::string("Login ") + k.name + " from " + k.dotted + "\n"),
                  std::string::npos)
            << ts.console.text;
    }
}

TEST(Login, NameHash) {
    auto files = defaultFiles();
    files["config.cfg"] = "100 0 Admin abc\xE9t abc\xE9t w r\n";
    TestServer ts(files);
    struct Case {
        const char* name;
        std::uint32_t hash;
    };
    // Bytes above 127 count as negative.
    const Case cases[] = {{"abc", 0xA69611E2u}, {"\xE9t", 0xB028D0DBu}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = connectQuiet(ts);
        auto frames = loginFrames(ts, *c, loginPayload(k.name));
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames[0][0], kServerLoginAccepted);
        // Clients of earlier rounds may still be in the list, so the newest entry is read and not
        // context 0.
        EXPECT_EQ(ts.server().clients.back()->nameHash, static_cast<std::int32_t>(k.hash));
    }
    // Ties the unsigned constant to the signed value that is stored: 2794852834 - 2^32 =
    // -1500114462.
    EXPECT_EQ(static_cast<std::int32_t>(0xA69611E2u), -1500114462);
}

// Administrator rights only for a proven identity: a whitelisted name with
// its password, typed exactly as in the configuration.
TEST(Login, AdministratorRights) {
    auto files = defaultFiles();
    // Names and passwords alternate line by line. Root is left out, which makes that name a
    // guest's.
    files["whitelist.txt"] = "Admin\nsecret\nBob\npw\n";
    struct Case {
        const char* name;
        std::string hash;
        bool admin;
    };
    const Case cases[] = {
        {"Admin", kAdminHash, true},
        {"admin", kAdminHash, false},  // found through translation, but typed otherwise
        {"Root", "", false},           // an administrator's name, not whitelisted: a guest
        {"Bob", kBobHash, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TestServer ts(files);
        auto c = connectQuiet(ts);
        // Set in advance, so a login that merely left the flag alone would fail the three cases
        // expecting false.
        ts.context(0).isAdmin = true;  // whatever came before is reset
        auto frames = loginFrames(ts, *c, loginPayload(k.name, k.hash));
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames[0][0], kServerLoginAccepted);
        EXPECT_EQ(ts.context(0).isAdmin, k.admin);
    }
    // A refused login leaves no rights behind on its connection.
    TestServer ts(files);
    auto c = connectQuiet(ts);
    auto& ctx = ts.context(0);
    ctx.isAdmin = true;
    // Admin's name with Bob's hash. The direct call lets the flag be read while the refused
    // connection still exists.
    Bytes refused = loginPayload("Admin", kBobHash);
    PacketReader reader(refused.data() + 1, refused.size() - 1);
    ts.server().login(ctx, reader);
    EXPECT_TRUE(ctx.closing);
    EXPECT_FALSE(ctx.isAdmin);
}

TEST(Login, WithoutAuthSettingsNoPasswordMatches) {
    auto files = defaultFiles();
    files.erase("auth.cfg");
    // Besides the correct hash, an empty one and the hash of an empty password are tried, so
    // missing settings cannot act as a blank password.
    for (const std::string& hash : {kBobHash, std::string(), testPasswordHash("")}) {
        SCOPED_TRACE(hash);
        TestServer ts(files);
        auto c = connectQuiet(ts);
        auto frames = loginFrames(ts, *c, loginPayload("Bob", hash));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], kickFrame("T7", false));
    }
    TestServer ts(files);
    auto c = connectQuiet(ts);
    // A guest sends no hash, so the missing settings do not keep one out.
    EXPECT_EQ(loginFrames(ts, *c, loginPayload("Carol"))[0][0], kServerLoginAccepted);
}

TEST(Login, EmptyWhitelistRefusesEveryHash) {
    auto files = defaultFiles();
    files["whitelist.txt"] = "";
    TestServer ts(files);
    auto c = connectQuiet(ts);
    auto frames = loginFrames(ts, *c, loginPayload("Bob", kBobHash));
    ASSERT_EQ(frames.size(), 1u);
    // Without an entry Bob counts as an unknown name that brought a hash: T14, not the T7 of a
    // wrong password.
    EXPECT_EQ(frames[0], kickFrame("T14", false));
}

namespace {

// Waits (in real time, the server untouched) until every one of these
// server-side connections has bytes to read, so that one tick handles them
// all in the same pass.
bool allReadable(TestServer& ts, std::initializer_list<std::size_t> contexts) {
    // Gives up after 2000 rounds of about a millisecond and returns false, so a lost payload fails
    // the caller's assertion instead of hanging the test.
    for (int ms = 0; ms < 2000; ++ms) {
        bool all = true;
        for (std::size_t i : contexts)
            all = all && platform::testReadiness(ts.context(i).socket,
                                                 platform::Readiness::Readable) > 0;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

// A connection refused or kicked in a pass keeps its name until a later
// pass removes it; a correct login under that name in the same pass is
// still the only connection using it.
TEST(Login, AConnectionOnItsWayOutKeepsNobodyOut) {
    {
        SCOPED_TRACE("refused for a wrong password");
        TestServer ts;
        auto refused = connectQuiet(ts);
        auto correct = connectQuiet(ts);
        refused->sendPayload(loginPayload("Bob", kAdminHash));
        correct->sendPayload(loginPayload("Bob", kBobHash));
        ASSERT_TRUE(allReadable(ts, {0, 1}));
        // Exactly one tick: a second one could remove the refused connection, and the case under
        // test would no longer arise.
        ts.tick();
        EXPECT_TRUE(ts.context(0).closing);
        EXPECT_TRUE(ts.context(1).loggedIn);
        EXPECT_EQ(ts.nextFrame(*refused), kickFrame("T7", false));
        EXPECT_FALSE(ts.nextFrameOfType(*correct, kServerLoginAccepted).empty());
    }
    {
        SCOPED_TRACE("kicked by an administrator");
        TestServer ts;
        auto admin = connectQuiet(ts);
        auto old = connectQuiet(ts);
        auto fresh = connectQuiet(ts);
        Client& a = ts.context(0);
        // Both are logged in by hand, so the only login this server handles is the fresh one.
        a.loggedIn = a.registered = a.isAdmin = true;
        ts.server().nameClient(a, "Admin");
        Client& b = ts.context(1);
        b.loggedIn = b.registered = true;
        ts.server().nameClient(b, "Bob");
        admin->sendPayload(Msg().byte(kClientChat).str("/kick Bob"));
        fresh->sendPayload(loginPayload("Bob", kBobHash));
        // Context 1 sends nothing, and waiting for it would run into the time limit.
        ASSERT_TRUE(allReadable(ts, {0, 2}));
        ts.tick();
        // The reference is still good because a kicked connection stays in the list until a later
        // pass.
        EXPECT_TRUE(b.closing);
        EXPECT_TRUE(ts.context(2).loggedIn);
        // After the kick notice that went to every connection.
        EXPECT_FALSE(ts.nextFrameOfType(*fresh, kServerLoginAccepted).empty());
    }
}
