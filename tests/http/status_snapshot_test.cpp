/*
 * Builds a server with four players and one connection that is not logged in, takes a snapshot
 * with and without the player list, and compares the JSON byte for byte.
 */
#include "http/status_snapshot.h"

#include <gtest/gtest.h>

#include "http/status_players.h"
#include "support/test_server.h"
#include "version/build_version.h"

namespace {

TEST(StatusSnapshot, CountsRoomsAndTheListOnlyWhenShown) {
    auto files = support::defaultFiles();
    files["server.cfg"] = "serverName=Night \xE9\n";
    support::TestServer ts(files);
    std::vector<std::unique_ptr<support::TestClient>> sockets;
    http_test::addPlayers(ts, sockets,
                          {{"Zed", "b", false}, {"Andr\xE9", "", true}, {"Amy", "b", true}, {"Bob", "a\"\x11\x02", false}});
    sockets.push_back(ts.connect());  // not logged in: a connection, no player
    // Uptime is given in whole seconds: 61500 ms becomes 61.
    ts.clock.advance(61500);

    // Five connections but four players. Latin-1 E9 becomes the UTF-8 pair C3 A9, the quote in
    // Bob's realm is escaped and its two control bytes are dropped. Rooms come sorted by realm,
    // and the list by realm and then name, so Amy precedes Zed.
    const std::string counts =
        "{\"name\":\"Night \xC3\xA9\",\"version\":\"" + buildVersion() + "\",\"commit\":\"" + buildCommit() +
        "\",\"uptime_s\":61,\"connections\":5,"
        "\"players\":{\"online\":4,\"registered\":2,\"guests\":2},"
        "\"rooms\":[{\"realm\":\"\",\"players\":1},{\"realm\":\"a\\\"\",\"players\":1},"
        "{\"realm\":\"b\",\"players\":2}]";
    EXPECT_EQ(statusJson(takeStatusSnapshot(ts.server(), false), TextEncoding::latin1), counts + "}\n");
    EXPECT_EQ(statusJson(takeStatusSnapshot(ts.server(), true), TextEncoding::latin1),
              counts +
                  ",\"list\":[{\"name\":\"Andr\xC3\xA9\",\"realm\":\"\",\"registered\":true},"
                  "{\"name\":\"Bob\",\"realm\":\"a\\\"\",\"registered\":false},"
                  "{\"name\":\"Amy\",\"realm\":\"b\",\"registered\":true},"
                  "{\"name\":\"Zed\",\"realm\":\"b\",\"registered\":false}]}\n");
}

}  // namespace
