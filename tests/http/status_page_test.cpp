// The status page in a real browser: headless Chromium loads it from the
// status server over loopback, its script fetches status.json of a server
// with players in it, and the page it leaves shows the counts and the names
// as text, a hostile realm name included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "console/operator_console.h"
#include "http/status_server.h"
#include "platform/net.h"
#include "http/status_players.h"
#include "support/test_server.h"

namespace {

constexpr const char* kHostileRealm = "<img src=x onerror=alert(1)>";

// The page's DOM after its script ran, from `chromium --dump-dom`; the
// budget of virtual time lets the fetch finish but not the 10 s refresh.
// An empty result when Chromium could not be started (exit status in `status`).
std::string dumpDom(const std::string& url, int& status) {
    char profile[] = "/tmp/korvak-chromium-XXXXXX";
    if (!mkdtemp(profile)) return "";
    // Bounded: a page that opens a dialog would hold a headless browser for ever.
    std::string command =
        "timeout -k 5 30 chromium --headless --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--virtual-time-budget=5000 --user-data-dir=" +
        std::string(profile);
    // The sandbox cannot start as root; anyone else keeps it.
    if (geteuid() == 0) command += " --no-sandbox";
    command += " --dump-dom '" + url + "' 2>/dev/null";
    std::string dom;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
        status = pclose(p);
    }
    std::filesystem::remove_all(profile);
    return dom;
}

// The text of the element with this id, as dumped ("<b id=\"online\">3</b>").
std::string elementText(const std::string& dom, const std::string& id) {
    const std::size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "(no element " + id + ")";
    const std::size_t start = dom.find('>', at) + 1;
    return dom.substr(start, dom.find('<', start) - start);
}

TEST(StatusPage, ShowsCountsAndNamesAsTextInABrowser) {
    auto files = support::defaultFiles();
    files["server.cfg"] = "serverName=Caf\xE9 <b>Night</b>\n";
    support::TestServer ts(files);
    std::vector<std::unique_ptr<support::TestClient>> sockets;
    http_test::addPlayers(ts, sockets,
                          {{"Andr\xE9", "", true}, {"Bob", kHostileRealm, false}, {"Cy", kHostileRealm, false}});
    sockets.push_back(ts.connect());  // connected, not logged in

    // The status server as the operator console opens it from server.cfg.
    ts.server().settings.httpPort = support::freePort();
    ts.server().settings.httpShowPlayers = 1;
    OperatorConsole operatorConsole(ts.server(), "", [](char*, std::size_t) -> long { return 0; });
    StatusServer& http = operatorConsole.statusServer();
    ASSERT_TRUE(http.isOpen()) << ts.console.text;

    std::atomic<bool> done{false};
    std::string dom;
    int status = -1;
    std::thread browser([&] {
        dom = dumpDom("http://127.0.0.1:" + std::to_string(http.port()) + "/", status);
        done = true;
    });
    // The server is served from this thread only, as the loop would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        ts.clock.advance(10);
        operatorConsole.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    browser.join();
    ASSERT_EQ(status, 0) << "chromium failed or is missing (tools/install-deps test installs it)";
    const std::size_t body = dom.find("<body>");
    ASSERT_NE(body, std::string::npos) << dom;

    EXPECT_EQ(elementText(dom, "online"), "3")
        << "a page that never filled in: after a change to its script, its hash in "
           "src/http/status_page.cpp must be recomputed";
    EXPECT_EQ(elementText(dom, "registered"), "1");
    EXPECT_EQ(elementText(dom, "guests"), "2");
    EXPECT_EQ(elementText(dom, "name"), "Caf\xC3\xA9 &lt;b&gt;Night&lt;/b&gt;");
    EXPECT_NE(elementText(dom, "state").find("4 connections"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>Andr\xC3\xA9</td><td class=\"common\">common room</td><td>yes</td>"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<td>&lt;img src=x onerror=alert(1)&gt;</td><td class=\"count\">2</td>"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<td>Cy</td><td>&lt;img src=x onerror=alert(1)&gt;</td><td>no</td>"),
              std::string::npos)
        << dom;
    // Nothing the players named became an element.
    EXPECT_EQ(dom.find("<img", body), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<b>Night"), std::string::npos) << dom;
}

}  // namespace
