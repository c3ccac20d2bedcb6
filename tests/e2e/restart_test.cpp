// The shipped binary keeps its bans and player records across a restart
// when server.cfg names the two files: a registered player's kills and
// medal and a ban made by the administrator are there after a clean stop
// and a new start.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "e2e/game_session.h"

using namespace support;
using namespace e2e;

namespace {

constexpr std::int32_t kMainVariant = 0x1A2B;  // the test configuration's

bool medalNotice(const Bytes& f, std::int32_t code) {
    return f[0] == kServerMedal && f.size() == 5 && readI32(f, 1) == code;
}

}  // namespace

TEST(Restart, BansAndRecordsAreKeptInTheirFiles) {
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    dir.write("server.cfg", "banFile=bans.txt\nrecordFile=players.txt\n");
    const std::string killerLine = "T27\x11\x01\x11\x03Gus\x11\x01T28";
    {
        std::unique_ptr<ChildServer> child = startListening(dir.path);
        ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
        ChildServer& server = *child;
        Session s(server);
        ASSERT_NE(server.output.find("loaded 0 bans from bans.txt\n"), std::string::npos)
            << server.output;
        Player admin, gus;
        ASSERT_TRUE(s.join(admin, "Admin", testPasswordHash("secret"), 50, kMainVariant))
            << server.output;
        ASSERT_TRUE(s.join(gus, "Gus", "", 200)) << server.output;
        for (int kill = 1; kill <= 12; ++kill) {
            SCOPED_TRACE(kill);
            s.reportKill(gus, admin.id);
            ASSERT_TRUE(s.waitLine(admin, killerLine));
        }
        // Sent before the line of the tenth kill, so among the frames by now.
        ASSERT_EQ(std::count_if(admin.frames.begin(), admin.frames.end(),
                                [](const Bytes& f) { return medalNotice(f, 0x314B); }),
                  1);
        s.say(admin, "/ban " + std::to_string(gus.id) + " griefing");
        ASSERT_TRUE(s.waitFrame(gus, [](const Bytes& f) { return f[0] == kServerKick; }));
        ASSERT_TRUE(s.waitOutput("Kicked Gus:"));
        int status = server.stop();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.output;
    }
    // Key, reason, when (seconds since 1970), by whom, no end.
    const std::string banLine = dir.read("bans.txt");
    EXPECT_EQ(banLine.rfind("gus\t griefing\t1", 0), 0u) << banLine;
    EXPECT_TRUE(banLine.ends_with("\tAdmin\t\n")) << banLine;
    EXPECT_EQ(dir.read("players.txt"), "admin\t12\t314B\n");

    std::unique_ptr<ChildServer> child = startListening(dir.path);
    ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
    ChildServer& server = *child;
    Session s(server);
    EXPECT_NE(server.output.find("loaded 1 bans from bans.txt\n"), std::string::npos);
    EXPECT_NE(server.output.find("loaded 1 player records from players.txt\n"), std::string::npos);
    Player admin, gus;
    ASSERT_TRUE(s.join(admin, "Admin", testPasswordHash("secret"), 50, kMainVariant));
    EXPECT_EQ(readI32(admin.frames[admin.cursor - 1], 25), 12);  // the kill total kept
    gus.conn = std::make_unique<TestClient>(kPort);
    gus.conn->sendPayload(loginPayload("Gus", "", 100, 0, 200));
    Bytes refused = Msg().byte(kServerKick).byte(0).str("T34 griefing");
    auto deadline = SteadyClock::now() + kWait;
    while (gus.conn->drain() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto frames = gus.conn->takeFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], refused);

    // The next kill counts on from 12 and K1 does not come again.
    Player vic;
    ASSERT_TRUE(s.join(vic, "Gus2", "", 200));
    s.reportKill(vic, admin.id);
    ASSERT_TRUE(s.waitLine(admin, "T27\x11\x01\x11\x03Gus2\x11\x01T28"));
    for (const Bytes& f : admin.frames) EXPECT_FALSE(medalNotice(f, 0x314B));
    int status = server.stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.output;
    EXPECT_EQ(dir.read("players.txt"), "admin\t13\t314B\n");
}
