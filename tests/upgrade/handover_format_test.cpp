#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "console/operator_commands.h"
#include "support/test_server.h"
#include "upgrade/handover_format.h"

using namespace support;

namespace {

// Socket numbers no process has open: the format tests move handles, never
// use them.
constexpr platform::SocketHandle kFakeSocket = platform::SocketHandle{1} << 29;

// The number of fields of an aggregate: the most initialisers it accepts.
struct AnyField {
    template <typename U>
    operator U() const;
};
template <typename T, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...>) {
    return requires { T{(I, AnyField{})...}; };
}
template <typename T, std::size_t N = 0>
constexpr std::size_t fieldCount() {
    if constexpr (initialisableWith<T>(std::make_index_sequence<N + 1>{}))
        return fieldCount<T, N + 1>();
    else
        return N;
}

// A server built as the new process builds it: no sockets of its own.
struct Successor {
    explicit Successor(TestServer& ts, ServerSettings settings = {})
        : server(setup(ts, std::move(settings))) {}
    ServerSetup setup(TestServer& ts, ServerSettings settings) {
        ServerSetup s{ts.config, ts.whitelist, ts.messages, clock, console, ts.dir.path, 0};
        s.settings = std::move(settings);
        s.takeOver = true;
        return s;
    }
    ManualClock clock;
    platform::CapturingConsole console;
    KorvakServer server;
};

// Every field of a context set, none to its start value, each client apart.
void fillClient(Client& c, int n, std::uint64_t now) {
    c.socket = kFakeSocket + n;
    c.outBuffer = {3, 0, 4, 5, static_cast<std::uint8_t>(n)};
    c.inBuffer = {9, 9, 2, 0, 2, 7};
    c.inConsumed = 2;  // the first two bytes are already cut into a frame
    c.closing = true;
    c.closeCause = CloseCause::open;
    c.name = "Player" + std::to_string(n);
    c.clanTag = "\x11\x10" "CL";
    c.registered = true;
    c.side = 200 + n;
    c.loginInfo = -7 - n;
    c.id = 40 + n;
    c.udpAddress = 0x0100007Fu + static_cast<std::uint32_t>(n);
    c.udpPort = static_cast<std::uint16_t>(4000 + n);
    c.kills = 12 + n;
    c.clientVariant = 3;
    c.language = 14;
    c.isAdmin = true;
    c.duelRole = true;
    c.inDuel = true;
    c.authOk = true;
    c.isRealmAdmin = true;
    c.nameHash = -123456 - n;
    c.lastActivity = now - 9000;
    c.lastStateSent = now - 1500;
    c.lastKeySent = now - 400;
    c.udpAssociated = true;
    c.key = 31000 + n;
    c.loggedIn = true;
    for (std::size_t i = 0; i < c.authChain.size(); ++i)
        c.authChain[i] = static_cast<std::uint8_t>(i * 13 + n);
    c.chatClock = now + 8000;
    c.realm = "arena\xE9";
    c.lastWhisperFrom = 41;
    c.peerAddress = 0x0200007Fu;
    c.kickedAt = now - 100;
    c.kickLinesThisPass = 2;
    c.slowSince = now - 3000;
    c.connectedAt = now - 65000;
}

// A server with something in every field the handover carries.
void fillServer(KorvakServer& s, std::uint64_t now) {
    for (int n = 0; n < 3; ++n) {
        auto c = std::make_unique<Client>();
        fillClient(*c, n, now);
        s.clients.push_back(std::move(c));
    }
    // Unsaved and failing lists, as only a handover gives them here.
    s.kept.restoreBegin({true, true, true, true}, true);
    loadRecord(s, "PLAYER0", PlayerRecord{57, {0x5053, 0x314B}});
    loadRecord(s, "PLAYER1", PlayerRecord{3, {}});
    loadBan(s, "CHEATER", "aimbot");
    loadBan(s, "127.0.0.9", "flood");
    s.kept.apply(store::StoreChange::banned("10.20.0.0/16",
                                            store::BanEntry{" proxies", store::BanKeyKind::range,
                                                            1798458907000, "Admin", 1798462507000}),
                 kept::Origin::load);
    s.kept.apply(store::StoreChange::banned("mute PLAYER1",
                                            store::BanEntry{"", store::BanKeyKind::mute,
                                                            1798458907000, "Server", 0}),
                 kept::Origin::load);
    s.loginLocks.totals = {4, 9, 7};
    s.loginLocks.restore({{0x0A00000Au, {{}, now + 590000}},
                          {0x0100007Fu, {{now - 20000, now - 3000}, 0}}});
    s.duels.add(DuelRecord{"Player0", "Player1", 4, 6, DuelState::running, 12});
    s.duels.add(DuelRecord{"Player2", "Player0", 0, 0, DuelState::pending, 10});
    s.nextClientId = 43;
    s.lastReloadTime = now - 250000;
    s.world.nextSpaceshipTime = now + 3600000;
    s.world.lastAnnounceTime = now - 100000;
    s.world.weather = 11;
    s.world.targetWeather = 3;
    s.lastStatusTime = 0;  // never run: stays "never"
    s.world.killsDisabled = true;
    s.chatLog = "2024. 3. 9 7:5 - Player0: hi\r\n";
    for (int i = 0; i < 5; ++i) s.random.next();
    s.startedAt = now - 3600000;
    s.counters.loginsGuest = 5;
    s.counters.loginsRegistered = 6;
    s.counters.loginsRefused = 7;
    s.counters.kicks = {1, 2, 3, 4, 5};
    s.counters.chatLines = 88;
    s.counters.passes.observe(0.0003);
    s.counters.passes.observe(2.0);
    s.refusedForDescriptors = 9;
    s.refusalsReported = 8;
    s.lastRefusalReport = now - 30000;
    s.longestPassMs = 140;
    s.slowPasses = 3;
    s.slowPassesReported = 2;
    s.longestSinceReport = 120;
    s.lastSlowPassReport = now - 20000;
    s.slowReaderEnds = 4;
    s.outputTotalEnds = 6;
    s.chatLogFailing = true;
    s.chatLogDroppedLines = 12;
    s.bytesSent = 123456789;
    s.bytesReceived = 98765;
}

// Hands the fake handles over so that neither server closes them twice.
void forgetSockets(KorvakServer& s) {
    for (auto& c : s.clients) c->socket = platform::kInvalidSocket;
}

}  // namespace

TEST(HandoverFormat, CarriesEveryFieldOfAClientContext) {
    // A context field that the handover does not list is lost by every
    // upgrade: list it in clientFields (handover_format.cpp).
    constexpr std::size_t contextFields =
        fieldCount<BufferedSocket>() + fieldCount<Client>() - 1;
    EXPECT_EQ(handoverClientFieldCount(), contextFields);
}

TEST(HandoverFormat, WhatIsReadIsWhatWasWritten) {
    TestServer ts;
    const std::uint64_t now = ts.clock.now;
    fillServer(ts.server(), now);
    HandoverImage image = writeHandover(ts.server(), now);
    // Listener, UDP socket, then the clients in list order.
    ASSERT_EQ(image.sockets.size(), 5u);
    EXPECT_EQ(image.sockets[0], ts.server().listenSocket);
    EXPECT_EQ(image.sockets[2], kFakeSocket);

    Successor next(ts);
    next.clock.now = now;
    // What the new process's stores gave it at start is older than this.
    loadBan(next.server, "LIFTED", "since unbanned");
    ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), image.sockets, now), "");
    // The reader now owns the real sockets too.
    ts.server().listenSocket = platform::kInvalidSocket;
    ts.server().udpSocket = platform::kInvalidSocket;
    forgetSockets(ts.server());

    KorvakServer& s = next.server;
    EXPECT_EQ(s.listenPort, ts.port());
    ASSERT_EQ(s.clients.size(), 3u);
    const Client& c = *s.clients[1];
    EXPECT_EQ(c.socket, kFakeSocket + 1);
    EXPECT_EQ(c.inBuffer, (std::vector<std::uint8_t>{2, 0, 2, 7}));  // the uncut part
    EXPECT_EQ(c.inConsumed, 0u);
    EXPECT_EQ(c.name, "Player1");
    EXPECT_EQ(c.loginInfo, -8);
    EXPECT_EQ(c.lastActivity, now - 9000);
    EXPECT_EQ(c.chatClock, now + 8000);
    EXPECT_EQ(c.authChain[19], 19 * 13 + 1);
    EXPECT_EQ(s.lastStatusTime, 0u);
    // Adopted output counts towards the new server's total.
    std::uint64_t queued = 0;
    for (const auto& k : s.clients) queued += k->outBuffer.size();
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(s.queuedOutput, queued);
    // Worked out from the clients taken over, not carried.
    EXPECT_EQ(s.connectionsByAddress,
              (std::unordered_map<std::uint32_t, std::uint32_t>{{0x0200007Fu, 3}}));
    EXPECT_EQ(s.kept.bans().count("LIFTED"), 0u);
    // A ban's origin and end, the indexes beside the list, the login locks.
    EXPECT_EQ(s.kept.bans().at("10.20.0.0/16"), ts.server().kept.bans().at("10.20.0.0/16"));
    EXPECT_NE(s.kept.rangeBans().find(0x0A140305u), nullptr);
    EXPECT_EQ(s.kept.mutes().find("PLAYER1", 1798458907)->by, "Server");
    EXPECT_EQ(s.loginLocks.entries().at(0x0A00000Au).lockedUntil, now + 590000);
    EXPECT_EQ(s.loginLocks.locksTotal(), 4u);
    EXPECT_EQ(s.loginLocks.totals.refused - s.loginLocks.totals.refusedReported, 2u);
    EXPECT_EQ(s.loginLocks.entries().at(0x0100007Fu).failures,
              (std::vector<std::uint64_t>{now - 20000, now - 3000}));

    // Every listed field: written again, the same bytes.
    HandoverImage again = writeHandover(s, now);
    ASSERT_EQ(again.bytes.size(), image.bytes.size());
    auto diff = std::mismatch(again.bytes.begin(), again.bytes.end(), image.bytes.begin());
    EXPECT_EQ(diff.first, again.bytes.end()) << "first difference at byte " << (diff.first - again.bytes.begin());
    EXPECT_EQ(again.sockets, image.sockets);
    EXPECT_EQ(s.random.next(), ts.server().random.next());
    forgetSockets(s);
}

// Why a connection ended travels as the one number every version has
// written: each cause comes back, and a failed send's OS code with it.
TEST(HandoverFormat, AnEndedConnectionKeepsWhyItEnded) {
    struct Case {
        CloseCause cause;
        int osError;
    };
    const std::vector<Case> cases = {
        {CloseCause::peerClosed, 0},  {CloseCause::exception, 0},   {CloseCause::afterFlush, 0},
        {CloseCause::socketError, 104}, {CloseCause::socketError, 10054}, {CloseCause::outputLimit, 0},
        {CloseCause::inputLimit, 0},  {CloseCause::kickStalled, 0}, {CloseCause::slowReader, 0},
        {CloseCause::outputTotal, 0},
    };
    TestServer ts;
    const std::uint64_t now = ts.clock.now;
    for (std::size_t n = 0; n < cases.size(); ++n) {
        auto c = std::make_unique<Client>();
        c->socket = kFakeSocket + static_cast<platform::SocketHandle>(n);
        c->closeCause = cases[n].cause;
        c->osError = cases[n].osError;
        ts.server().clients.push_back(std::move(c));
    }
    HandoverImage image = writeHandover(ts.server(), now);
    Successor next(ts);
    ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), image.sockets, now), "");
    ts.server().listenSocket = platform::kInvalidSocket;
    ts.server().udpSocket = platform::kInvalidSocket;
    forgetSockets(ts.server());
    ASSERT_EQ(next.server.clients.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(next.server.clients[n]->closeCause, cases[n].cause);
        EXPECT_EQ(next.server.clients[n]->osError, cases[n].osError);
    }
    forgetSockets(next.server);
}

// An older process kept challenges whose players had both left; the new
// one takes none of those, and every duel that is still fought.
TEST(HandoverFormat, AChallengeWithNobodyConnectedIsNotTakenOver) {
    TestServer ts;
    const std::uint64_t now = ts.clock.now;
    ts.server().duels.add(DuelRecord{"Gone", "Away", 0, 0, DuelState::pending, 10});
    ts.server().duels.add(DuelRecord{"Gone", "Away", 2, 1, DuelState::running, 10});
    HandoverImage image = writeHandover(ts.server(), now);
    Successor next(ts);
    ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), image.sockets, now), "");
    ts.server().listenSocket = platform::kInvalidSocket;
    ts.server().udpSocket = platform::kInvalidSocket;
    ASSERT_EQ(next.server.duels.size(), 1u);
    EXPECT_EQ(next.server.duels.front().state, DuelState::running);
}

TEST(HandoverFormat, TimesKeepTheirScheduleOnTheReadersClock) {
    TestServer ts;
    const std::uint64_t now = ts.clock.now;
    fillServer(ts.server(), now);
    HandoverImage image = writeHandover(ts.server(), now);
    forgetSockets(ts.server());
    struct Case {
        const char* what;
        std::uint64_t readerNow;
        std::uint64_t base;  // what the writer's `now` becomes
    };
    for (const Case& k : {Case{"the clock ran on", now + 700, now},
                          Case{"a reader whose clock is behind", 20000, 20000}}) {
        SCOPED_TRACE(k.what);
        Successor next(ts);
        auto sockets = image.sockets;
        sockets[0] = sockets[1] = platform::kInvalidSocket;  // ts keeps its own
        ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), sockets,
                               k.readerNow),
                  "");
        const KorvakServer& s = next.server;
        EXPECT_EQ(s.clients[0]->lastStateSent, k.base - 1500);
        EXPECT_EQ(s.clients[0]->chatClock, k.base + 8000);
        EXPECT_EQ(s.world.nextSpaceshipTime, k.base + 3600000);
        // An age older than the reader's whole clock is as old as it can be,
        // and still not "never".
        EXPECT_EQ(s.lastReloadTime, k.base > 250000 ? k.base - 250000 : 1u);
        EXPECT_EQ(s.lastStatusTime, 0u);
        forgetSockets(next.server);
    }
}

TEST(HandoverFormat, DamagedHandoversAreRefusedWithAReason) {
    TestServer ts;
    Successor old(ts);  // no real sockets, so every reader may own them
    const std::uint64_t now = ts.clock.now;
    fillServer(old.server, now);
    HandoverImage image = writeHandover(old.server, now);
    forgetSockets(old.server);
    const Bytes& good = image.bytes;

    auto readError = [&](const Bytes& bytes) {
        Successor next(ts);
        std::string error =
            readHandover(next.server, bytes.data(), bytes.size(), image.sockets, now);
        forgetSockets(next.server);
        return error;
    };
    // Every cut-off handover is refused, whatever record it ends in.
    for (std::size_t len = 0; len < good.size(); ++len) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
        ASSERT_NE(readError(cut), "") << "cut to " << len;
    }

    auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        Bytes b = good;
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
        return b;
    };
    // The server record starts at 12: kind, length, then field 1 (the clock).
    const std::size_t firstField = 12 + 5;
    const std::size_t secondField = firstField + 6 + 8;
    // The first client record: after the server record, its socket index
    // (field 1), its output (field 2), its input (field 3, two bytes past
    // the consumed ones) and the header of field 4.
    const std::size_t serverLength = good[13] | good[14] << 8 | good[15] << 16;
    const std::size_t closingFlag = 12 + 5 + serverLength + 5 + 10 + 11 + 10 + 6;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes noServer(good.begin(), good.begin() + 12);
    noServer.insert(noServer.end(), {0xFF, 0, 0, 0, 0});
    const Case cases[] = {
        {"wrong magic", patched(0, {'X'}), "not a handover"},
        {"newer version", patched(8, {7, 0, 0, 0}), "handover version 7 is newer than this server's 6"},
        {"version 0", patched(8, {0, 0, 0, 0}), "too old"},
        {"unknown field", patched(secondField, {99, 0}), "server record: field 99 is unknown here"},
        {"field twice", patched(secondField, {1, 0}), "field 1 appears twice"},
        {"field too long", patched(firstField + 2, {0xFF, 0xFF, 0, 0}), "runs past its record"},
        {"bool that is not 0 or 1", patched(closingFlag, {2}), "client record: field 4 is not 0 or 1"},
        {"first record not the server's", patched(12, {2}),
         "the first record is not the server's"},
        {"bytes after the end", trailing, "bytes follow the end record"},
        {"no server record", noServer, "no server record"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_NE(readError(k.bytes).find(k.reason), std::string::npos) << readError(k.bytes);
    }
    EXPECT_EQ(readError(good), "");
}

TEST(HandoverFormat, AClientWhoseSocketDidNotArriveIsRefused) {
    TestServer ts;
    Successor old(ts);
    const std::uint64_t now = ts.clock.now;
    fillServer(old.server, now);
    HandoverImage image = writeHandover(old.server, now);
    forgetSockets(old.server);
    image.sockets.pop_back();
    Successor next(ts);
    EXPECT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), image.sockets, now),
              "client record: no such socket");
    forgetSockets(next.server);
}

// The shared database's queue: what the old process had not written yet
// goes on in the new one, with the same writer number and numbering.
TEST(HandoverFormat, TheSharedDatabaseQueueTravels) {
    if (!KORVAK_HAVE_DATABASE) GTEST_SKIP() << "this build has no database support";
    auto files = defaultFiles();
    files["server.cfg"] = "database=host=/nonexistent-korvak dbname=korvak\n";
    TestServer ts(files);
    ASSERT_NE(ts.server().kept.sharedStore(), nullptr);
    kept::KeptState& state = ts.server().kept;
    store::BanEntry ban;
    ban.reason = std::string(" \x11\xE0r\x00", 5);
    state.apply(store::StoreChange::banned("GRIEFER", ban), kept::Origin::own);
    state.apply(store::StoreChange::kills("BOB", 3), kept::Origin::own);
    state.apply(store::StoreChange::medal("BOB", 0x314B), kept::Origin::own);
    // An account: in the list logins use and in the queue.
    const Account cid{std::string(40, 'c'), 1709967900000, "eu-1"};
    state.apply(store::StoreChange::accountSet("cid", cid), kept::Origin::own);
    const std::uint64_t now = ts.clock.now;
    HandoverImage image = writeHandover(ts.server(), now);

    ServerSettings withDatabase;
    withDatabase.database = "host=/nonexistent-korvak dbname=korvak";
    Successor next(ts, withDatabase);
    ASSERT_NE(next.server.kept.sharedStore(), nullptr);
    // What a cache file said at start.
    next.server.kept.apply(store::StoreChange::accountSet("stale", Account{}), kept::Origin::load);
    ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), image.sockets, now), "");
    ts.server().listenSocket = platform::kInvalidSocket;
    ts.server().udpSocket = platform::kInvalidSocket;
    store::SharedStoreCarry carried = next.server.kept.sharedStore()->carry();
    ASSERT_EQ(carried.changes.size(), 4u);
    EXPECT_EQ(carried.lastSeq, 4u);
    EXPECT_EQ(carried.changes[0].kind, store::StoreChange::Kind::Ban);
    EXPECT_EQ(carried.changes[0].ban.reason, std::string(" \x11\xE0r\x00", 5));
    EXPECT_EQ(carried.changes[1].value, 3);
    EXPECT_EQ(carried.changes[2].seq, 3u);
    EXPECT_EQ(carried.changes[3].kind, store::StoreChange::Kind::SetAccount);
    EXPECT_EQ(carried.changes[3].account, cid);
    EXPECT_EQ(next.server.kept.accounts(), (AccountList{{"cid", cid}}));
    // Numbering goes on.
    next.server.kept.apply(store::StoreChange::unbanned("GRIEFER", ""), kept::Origin::own);
    EXPECT_EQ(next.server.kept.sharedStore()->carry().changes.back().seq, 5u);
}

TEST(HandoverFormat, ListenersBesideTheServerTravelByNameWithTheirSessions) {
    TestServer ts;
    Successor old(ts);
    const std::uint64_t now = ts.clock.now;
    LineSession session;
    session.socket = kFakeSocket + 7;
    session.address = 0x0100007Fu;
    session.source = "127.0.0.1:40000";
    session.signedIn = true;
    session.closeWhenSent = true;
    session.openedAt = now - 5000;
    session.lastLineAt = now - 100;
    session.input = "lis";
    session.output = "ok\n.\n";
    LineSession other;
    other.socket = kFakeSocket + 9;
    other.source = "127.0.0.2:40001";
    other.peerDone = true;
    const std::vector<LineSession> adminSessions{session}, httpSessions{other};
    HandoverImage image = writeHandover(
        old.server, now,
        {ListenerToCarry{kAdminListenerName, kFakeSocket + 6, 0x0100007Fu, &adminSessions},
         ListenerToCarry{"http", kFakeSocket + 8, 0x0200007Fu, &httpSessions}});

    Successor next(ts);
    std::vector<CarriedListener> carried;
    ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), image.sockets, now,
                           &carried),
              "");
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(carried[0].name, "admin");
    EXPECT_EQ(carried[0].socket, kFakeSocket + 6);
    EXPECT_EQ(carried[0].address, 0x0100007Fu);
    ASSERT_EQ(carried[0].sessions.size(), 1u);
    const LineSession& s = carried[0].sessions[0];
    EXPECT_EQ(s.socket, kFakeSocket + 7);
    EXPECT_EQ(s.source, "127.0.0.1:40000");
    EXPECT_TRUE(s.signedIn);
    EXPECT_FALSE(s.peerDone);
    EXPECT_TRUE(s.closeWhenSent);
    EXPECT_EQ(s.openedAt, now - 5000);
    EXPECT_EQ(s.lastLineAt, now - 100);
    EXPECT_EQ(s.input, "lis");
    EXPECT_EQ(s.output, "ok\n.\n");
    EXPECT_EQ(carried[1].name, "http");
    EXPECT_EQ(carried[1].socket, kFakeSocket + 8);
    EXPECT_EQ(carried[1].address, 0x0200007Fu);
    ASSERT_EQ(carried[1].sessions.size(), 1u);
    EXPECT_EQ(carried[1].sessions[0].socket, kFakeSocket + 9);
    EXPECT_TRUE(carried[1].sessions[0].peerDone);

    // One name twice is damage.
    HandoverImage twice = writeHandover(
        old.server, now, {ListenerToCarry{"http", kFakeSocket + 6, 0, nullptr},
                          ListenerToCarry{"http", kFakeSocket + 8, 0, nullptr}});
    Successor again(ts);
    carried.clear();
    EXPECT_EQ(readHandover(again.server, twice.bytes.data(), twice.bytes.size(), twice.sockets, now,
                           &carried),
              "listener record: \"http\" given twice");
}

// Version 2 carried the admin port's listener in the server record (fields
// 60 and 61) and its sessions without a listener name.
TEST(HandoverFormat, AVersion2AdminPortComesAsTheAdminListener) {
    auto le = [](std::uint64_t v, int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    };
    auto field = [&](std::uint16_t number, const Bytes& value) {
        Bytes b = le(number, 2);
        Bytes length = le(value.size(), 4);
        b.insert(b.end(), length.begin(), length.end());
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    auto record = [&](std::uint8_t kind, const std::vector<Bytes>& fields) {
        Bytes body;
        for (const Bytes& f : fields) body.insert(body.end(), f.begin(), f.end());
        Bytes b{kind};
        Bytes length = le(body.size(), 4);
        b.insert(b.end(), length.begin(), length.end());
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    TestServer ts;
    const std::uint64_t now = ts.clock.now;
    Bytes bytes = bytesOf("KRVKHOVR");
    for (const Bytes& part :
         {le(2, 4), record(1, {field(1, le(now, 8)), field(60, le(0, 4)), field(61, le(0x0100007F, 4))}),
          record(8, {field(1, le(1, 4)), field(3, bytesOf("127.0.0.1:40000")), field(4, {1})}),
          record(0xFF, {})})
        bytes.insert(bytes.end(), part.begin(), part.end());
    Successor next(ts);
    std::vector<CarriedListener> carried;
    ASSERT_EQ(readHandover(next.server, bytes.data(), bytes.size(), {kFakeSocket + 1, kFakeSocket + 2},
                           now, &carried),
              "");
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].name, "admin");
    EXPECT_EQ(carried[0].socket, kFakeSocket + 1);
    EXPECT_EQ(carried[0].address, 0x0100007Fu);
    ASSERT_EQ(carried[0].sessions.size(), 1u);
    EXPECT_EQ(carried[0].sessions[0].socket, kFakeSocket + 2);
    EXPECT_EQ(carried[0].sessions[0].source, "127.0.0.1:40000");
    EXPECT_TRUE(carried[0].sessions[0].signedIn);
}

// Sockets that went ahead of the state are named by their place among
// them, a client that came since by its place after them; one that went
// ahead for a client gone since is named by nobody.
TEST(HandoverFormat, SocketsSentAheadAreNamedByTheirPlaceAmongThem) {
    TestServer ts;
    Successor old(ts);
    const std::uint64_t now = ts.clock.now;
    fillServer(old.server, now);
    for (std::size_t i = 0; i < old.server.clients.size(); ++i)
        old.server.clients[i]->listing.order = i == 2 ? 9 : i + 1;
    // Orders 1 and 2 went ahead, and 5, which has left; 9 came since.
    HandoverImage image = writeHandover(old.server, now, {}, {1, 2, 5});
    forgetSockets(old.server);
    EXPECT_EQ(image.sockets, (std::vector<platform::SocketHandle>{kFakeSocket + 2}));

    const platform::SocketHandle gone = kFakeSocket + 7;
    std::vector<platform::SocketHandle> received{kFakeSocket, kFakeSocket + 1, gone, kFakeSocket + 2};
    Successor next(ts);
    ASSERT_EQ(readHandover(next.server, image.bytes.data(), image.bytes.size(), received, now), "");
    ASSERT_EQ(next.server.clients.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(next.server.clients[static_cast<std::size_t>(n)]->socket, kFakeSocket + n);
        EXPECT_EQ(next.server.clients[static_cast<std::size_t>(n)]->name, "Player" + std::to_string(n));
    }
    forgetSockets(next.server);
}

// A server with a staff hands over its people, roles and tokens (also what
// its file does not have yet) and who each admin session is.
TEST(HandoverFormat, TheStaffAndWhoEachSessionIsTravel) {
    auto files = defaultFiles();
    files["server.cfg"] = "staffFile=staff.cfg\n";
    files["staff.cfg"] = "staff Bob helper\n";
    TestServer ts(files);
    std::string problem;
    staff::StaffBook& book = ts.server().staff.book;
    ASSERT_TRUE(book.roles().set("trial", 5, {"kick"}, problem));
    ASSERT_TRUE(book.setRole("Bob", "trial", problem));
    ASSERT_TRUE(book.addToken("bot", "watcher", std::string(64, 'a'), 7, "console", problem));
    LineSession session;
    session.socket = kFakeSocket + 7;
    session.signedIn = true;
    session.who = "user Bob";
    session.mode = 3;
    const std::vector<LineSession> sessions{session};
    const std::uint64_t now = ts.clock.now;
    HandoverImage image = writeHandover(
        ts.server(), now, {ListenerToCarry{kAdminListenerName, kFakeSocket + 6, 0x0100007Fu, &sessions}});

    ServerSetup setup{ts.config, ts.whitelist, ts.messages, ts.clock, ts.console, ts.dir.path, 0};
    setup.settings = ts.settings;
    setup.takeOver = true;
    KorvakServer next(setup);
    ASSERT_EQ(next.staff.book.member("Bob")->role, "helper");  // as its file says
    std::vector<CarriedListener> carried;
    ASSERT_EQ(readHandover(next, image.bytes.data(), image.bytes.size(), image.sockets, now, &carried), "");
    EXPECT_EQ(next.staff.book.member("Bob")->role, "trial");
    EXPECT_EQ(next.staff.book.roles().roles(), book.roles().roles());
    EXPECT_EQ(next.staff.book.tokens(), book.tokens());
    ASSERT_EQ(carried.size(), 1u);
    ASSERT_EQ(carried[0].sessions.size(), 1u);
    EXPECT_EQ(carried[0].sessions[0].who, "user Bob");
    EXPECT_EQ(carried[0].sessions[0].mode, 3u);
}
