// The guide's chat bridge, taken from docs/operating.md as it stands and run
// with the Python the tests use against the shipped binary: it prints the
// players' chat and their comings and goings, and what is typed into it is
// said in the common room (and not printed back).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/game_session.h"

using namespace support;
using namespace e2e;

namespace {

// The first python block after `marker` in the guide.
std::string guideBlock(const std::string& marker) {
    std::ifstream in(std::string(KORVAK_DATA_DIR) + "/../docs/operating.md", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string guide = s.str();
    const std::size_t at = guide.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t open = guide.find("```python\n", at);
    if (open == std::string::npos) return "";
    const std::size_t start = open + 10;
    const std::size_t close = guide.find("```\n", start);
    return close == std::string::npos ? "" : guide.substr(start, close - start);
}

}  // namespace

TEST(GuideBridge, PrintsTheChatAndSaysWhatIsTypedIntoIt) {
    if (ServerCommand().emulated()) GTEST_SKIP() << "run once, against the Linux build";
    const std::string bridge = guideBlock("A bridge in 20 lines of Python");
    ASSERT_NE(bridge.find("watch chat,login,logout"), std::string::npos) << "the guide's bridge is not found";
    TempDir dir;
    auto files = defaultFiles();
    files["auth.cfg"] += "adminPassword=bridge pw\n";
    files["server.cfg"] = "adminPort=25253\n";
    for (const auto& [name, content] : files) dir.write(name, content);
    dir.write("bridge.py", bridge);
    auto started = startListening(dir.path);
    ASSERT_TRUE(started) << "port " << kPort << " stayed busy";
    ServerProcess& server = *started;
    ASSERT_TRUE(server.waitForOutput("Admin port listening on 127.0.0.1:25253")) << server.output;

    setenv("KORVAK_ADMIN_PASSWORD", "bridge pw", 1);
    ServerProcess python(dir.path, std::nullopt, KORVAK_PYTHON, {"-u", dir.path + "bridge.py"});
    unsetenv("KORVAK_ADMIN_PASSWORD");
    ASSERT_TRUE(python.started());
    ASSERT_TRUE(server.waitForOutput("Admin session 127.0.0.1:")) << server.output;

    Session s(server);
    Player gus;
    ASSERT_TRUE(s.join(gus, "Gus", "", 200)) << server.output;
    EXPECT_TRUE(python.waitForOutput("* Gus joined\n")) << python.output;
    s.say(gus, "hello bridge");
    EXPECT_TRUE(python.waitForOutput("<Gus> hello bridge\n")) << python.output;

    ASSERT_TRUE(python.typeInput("hi from the bridge\n"));
    ASSERT_TRUE(s.waitFrame(gus, [](const Bytes& f) {
        return lineText(f).find("hi from the bridge") != std::string::npos;
    })) << server.output;
    EXPECT_NE(server.output.find("Operator command from 127.0.0.1:"), std::string::npos) << server.output;

    gus.conn.reset();
    EXPECT_TRUE(python.waitForOutput("* Gus left\n")) << python.output;
    // Its own line is not printed back.
    EXPECT_EQ(python.output.find("hi from the bridge"), std::string::npos) << python.output;
    ASSERT_EQ(server.stop(), 0);
}
