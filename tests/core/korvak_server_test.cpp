/*
 * Checks what a server holds right after construction: one given a port that is already in use
 * reports it and still ticks, and a fresh one starts from fixed world values.
 */
#include <gtest/gtest.h>

#include "support/test_server.h"

using namespace support;

TEST(KorvakServer, TakenPortIsReportedAndTheServerRunsOn) {
    TestServer first;
    const std::uint16_t taken = first.port();
    platform::CapturingConsole console;
    KorvakServer second(ServerSetup{first.config, first.whitelist, first.messages, first.clock,
                                    console, first.dir.path, taken});
    EXPECT_EQ(second.listenSocket, platform::kInvalidSocket);
    // The match ends at the colon, so whatever text follows it is not compared.
    EXPECT_NE(console.text.find("Cannot listen on TCP port " + std::to_string(taken) + ": "),
              std::string::npos);
    second.tick();  // must not fail without a listener
    EXPECT_TRUE(second.clients.empty());
}

TEST(KorvakServer, SpaceshipIsFirstDueADayAfterConstruction) {
    TestServer ts;
    // 24 * 60 * 60 * 1000 ms, exact because the manual clock has not moved since construction.
    EXPECT_EQ(ts.server().world.nextSpaceshipTime, ts.clock.now + 86400000u);
    EXPECT_EQ(ts.server().world.weather, 8);
    EXPECT_EQ(ts.server().world.targetWeather, 15);
    EXPECT_EQ(ts.server().nextClientId, 1u);
}
