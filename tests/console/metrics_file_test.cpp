// The metrics file: what the counters count (logins by result, kicks by
// cause, chat lines), the families with their HELP and TYPE lines, the
// histogram's cumulative buckets, and the file rewritten every 10 s and
// kept when a write fails. The end-to-end test reads the shipped server's
// file with a real parser of the format.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/command_sender.h"
#include "console/metrics_file.h"
#include "protocol/message_types.h"
#include "support/test_files.h"
#include "support/test_server.h"
#include "version/build_version.h"

using namespace support;

namespace {

// Stands in for an operator where a command needs a sender. Replies are dropped because the test
// looks only at the counters.
class Quiet : public CommandSender {
public:
    const std::string& name() const override { return name_; }
    std::int32_t language() const override { return 0; }
    void reply(const std::string&) override {}

private:
    std::string name_ = "Server";
};

// Matches a whole line: with a line break on both sides, "korvak_connections 1" is not found
// inside "korvak_connections 12". The very first line of the text can never match, as nothing
// precedes it.
bool has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(Metrics, CountLoginsKicksAndChatLines) {
    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> c;
    // Each connection ends in its own way: Gus (0) and the sixth (5) by silence, Bob (1) by an
    // operator's kick, 2 by a refused login, 3 by breaking the protocol and Flo (4) by flooding.
    // The sixth never sends anything.
    for (int i = 0; i < 6; ++i) c.push_back(ts.connect());
    c[0]->sendPayload(loginPayload("Gus"));
    c[1]->sendPayload(loginPayload("Bob", testPasswordHash("pw")));
    c[2]->sendPayload(loginPayload("Admin", testPasswordHash("wrong")));  // refused
    c[3]->sendPayload(Msg().byte(kClientChat).str("too early"));              // protocol
    c[4]->sendPayload(loginPayload("Flo"));
    const ServerCounters& n = ts.server().counters;
    // Two guests, one registered player and one refusal make 4. The client that chatted before
    // logging in is not part of the sum, since it counts as a kick and not as a login. The chat
    // below must wait for this, or it would come too early as well.
    ASSERT_TRUE(ts.pumpUntil([&] { return n.loginsGuest + n.loginsRegistered + n.loginsRefused == 4; }));
    c[0]->sendPayload(Msg().byte(kClientChat).str("hello"));
    c[0]->sendPayload(Msg().byte(kClientChat).str("/realm x"));  // a command, not a chat line
    for (int i = 0; i < 7; ++i) c[4]->sendPayload(Msg().byte(kClientChat).str("spam"));  // flood
    ASSERT_TRUE(ts.pumpUntil([&] { return n.kicks[static_cast<int>(KickCause::flood)] == 1; }));
    Quiet operatorSender;
    // Connection numbers start at 2, so Gus has 2 and Bob 3.
    ts.server().runAdminCommand(operatorSender, "kick", "3");  // Bob
    ts.clock.advance(kSilenceTimeout + 1);                     // Gus and the sixth
    // Moving the clock ends nobody by itself; the server finds the silent connections in its next
    // pass.
    ts.tick();

    const std::string text = metricsText(ts.server());
    EXPECT_TRUE(has(text, "korvak_logins_total{result=\"guest\"} 2")) << text;
    EXPECT_TRUE(has(text, "korvak_logins_total{result=\"registered\"} 1"));
    EXPECT_TRUE(has(text, "korvak_logins_total{result=\"refused\"} 1"));
    EXPECT_TRUE(has(text, "korvak_kicks_total{reason=\"protocol\"} 1"));
    EXPECT_TRUE(has(text, "korvak_kicks_total{reason=\"flood\"} 1"));
    EXPECT_TRUE(has(text, "korvak_kicks_total{reason=\"admin\"} 1"));
    EXPECT_TRUE(has(text, "korvak_kicks_total{reason=\"silence\"} 2"));
    // A cause that never occurred is still written, with the value 0.
    EXPECT_TRUE(has(text, "korvak_kicks_total{reason=\"limit\"} 0"));
    EXPECT_TRUE(has(text, "korvak_chat_lines_total 7"));  // hello and six spam lines before the kick
}

TEST(Metrics, EveryFamilyHasHelpAndTypeAndTheHistogramIsCumulative) {
    TestServer ts;
    auto c = ts.connect();
    // These passes do not reach the histogram, whose count below is exactly the five values
    // observed by hand.
    ts.tick(3);
    // Each bucket counts all values up to its bound: 0.00005 falls under 0.0001, the bound 0.00025
    // adds nothing, the two of 0.0003 bring 0.0005 to 3, and 0.02 brings 0.025 to 4. The value 5.0
    // is above 1 and so appears only in +Inf, which equals the count. The sum is 0.00005 + 0.0006
    // + 0.02 + 5 = 5.02065.
    for (double s : {0.00005, 0.0003, 0.0003, 0.02, 5.0}) ts.server().counters.passes.observe(s);
    const std::string text = metricsText(ts.server());

    const char* families[][2] = {
        {"korvak_build_info", "gauge"},
        {"korvak_connections", "gauge"},          {"korvak_players_logged_in", "gauge"},
        {"korvak_players_registered", "gauge"},   {"korvak_rooms", "gauge"},
        {"korvak_uptime_seconds", "gauge"},       {"korvak_bytes_sent_total", "counter"},
        {"korvak_bytes_received_total", "counter"}, {"korvak_logins_total", "counter"},
        {"korvak_kicks_total", "counter"},        {"korvak_chat_lines_total", "counter"},
        {"korvak_limit_ends_total", "counter"},
        {"korvak_duels_running", "gauge"},        {"korvak_output_queued_bytes", "gauge"},
        {"korvak_pass_seconds", "histogram"},
    };
    for (const auto& f : families) {
        const std::string type = std::string("# TYPE ") + f[0] + " " + f[1] + "\n";
        const std::size_t at = text.find(type);
        ASSERT_NE(at, std::string::npos) << f[0];
        // Searching backwards from the TYPE line means that the HELP line has to stand before it.
        EXPECT_NE(text.rfind(std::string("# HELP ") + f[0] + " ", at), std::string::npos) << f[0];
    }
    EXPECT_TRUE(has(text, "korvak_connections 1"));
    EXPECT_TRUE(has(text, "korvak_build_info{version=\"" + buildVersion() + "\",commit=\"" + buildCommit() + "\"} 1"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_bucket{le=\"0.0001\"} 1"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_bucket{le=\"0.00025\"} 1"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_bucket{le=\"0.0005\"} 3"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_bucket{le=\"0.025\"} 4"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_bucket{le=\"1\"} 4"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_bucket{le=\"+Inf\"} 5"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_count 5"));
    EXPECT_TRUE(has(text, "korvak_pass_seconds_sum 5.02065"));
    EXPECT_EQ(text.back(), '\n');
}

TEST(Metrics, TheFileIsRewrittenEveryTenSecondsAndKeptWhenAWriteFails) {
    TestFiles files;
    // The files object is declared first because the server keeps using it and must be destroyed
    // before it.
    TestServer ts(defaultFiles(), &files);
    MetricsFile metrics(ts.server(), "metrics.prom");
    // The first poll writes at once, without waiting for a period to pass. The comparison below
    // holds because the clock stands still between the write and the second text.
    metrics.poll();
    ASSERT_TRUE(ts.dir.exists("metrics.prom"));
    EXPECT_EQ(ts.dir.read("metrics.prom"), metricsText(ts.server()));
    // Later checks compare against this count instead of a fixed number, so files replaced before
    // this point do not matter.
    const int first = static_cast<int>(files.replaced.size());

    // One millisecond short of the period writes nothing; the one after it makes the period full
    // and writes once.
    ts.clock.advance(kMetricsPeriod - 1);
    metrics.poll();
    EXPECT_EQ(static_cast<int>(files.replaced.size()), first);
    ts.clock.advance(1);
    metrics.poll();
    EXPECT_EQ(static_cast<int>(files.replaced.size()), first + 1);

    const std::string before = ts.dir.read("metrics.prom");
    files.failWrites = true;
    // Three periods in a row fail. The old file must survive all of them, and the console gets one
    // line for the whole run of failures, not one for each.
    for (int i = 0; i < 3; ++i) {
        ts.clock.advance(kMetricsPeriod);
        metrics.poll();
    }
    EXPECT_EQ(ts.dir.read("metrics.prom"), before);
    const std::string line = "Cannot write the metrics file metrics.prom";
    const std::size_t at = ts.console.text.find(line);
    ASSERT_NE(at, std::string::npos) << ts.console.text;
    EXPECT_EQ(ts.console.text.find(line, at + 1), std::string::npos);  // said once
    files.failWrites = false;
    // A failed write does not stop later tries: the next period writes again, and that first
    // success is reported.
    ts.clock.advance(kMetricsPeriod);
    metrics.poll();
    EXPECT_NE(ts.console.text.find("metrics file metrics.prom written again\n"), std::string::npos);
    EXPECT_NE(ts.dir.read("metrics.prom"), before);  // the uptime moved on
}
