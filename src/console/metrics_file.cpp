/*
 * Turns the server's current figures and running counters into one text and keeps that text on
 * disk. metricsText takes fresh figures on each call, then appends family after family: first the
 * two header lines, then the samples, which must stay together under their header.
 * MetricsFile::poll may be called on each pass of the main loop and calls write once the period is
 * over; write itself does not look at the period. The console's status server answers with
 * metricsText too, so a changed family shows in both places.
 */
#include "console/metrics_file.h"

#include <cstdio>

#include "platform/files.h"

#include "console/server_figures.h"
#include "core/korvak_server.h"
#include "version/build_version.h"

namespace {

// Must come before the samples of its family, and once per family. The help text goes out as it
// is, so it must hold no line break or backslash, which the format wants escaped.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `name` is the full sample name with its labels already in braces; label values are not escaped
// here. Whole numbers only: fractions go through decimal().
void sample(std::string& out, const std::string& name, std::uint64_t value) {
    out += name + " " + std::to_string(value) + "\n";
}

// Nine significant digits without trailing zeros: 0.005 gives "0.005" and 2.0 gives "2". The
// longest result, with sign and exponent, is well under 32 bytes.
std::string decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// What the kick causes are called in the file, in KickCause order.
constexpr const char* kKickLabels[kKickCauses] = {"silence", "protocol", "flood", "admin", "limit"};

}  // namespace

std::string metricsText(KorvakServer& server) {
    const ServerFigures f = takeFigures(server);
    const ServerCounters& c = server.counters;
    std::string out;
    // The families of one sample each, in the file's order.
    struct Single {
        const char* name;
        const char* type;
        const char* help;
        std::uint64_t value;
    };
    const Single singles[] = {
        {"korvak_connections", "gauge", "Open connections on the game port.", f.connections},
        {"korvak_players_logged_in", "gauge", "Connections that have logged in.", f.loggedIn},
        {"korvak_players_registered", "gauge", "Logged-in players with a whitelisted name.",
         f.registered},
        {"korvak_rooms", "gauge", "Rooms with a logged-in player, the common room included.",
         f.rooms},
        {"korvak_uptime_seconds", "gauge", "Seconds since the server started.", f.uptimeSeconds},
        {"korvak_bytes_sent_total", "counter", "Bytes sent to game clients.", server.bytesSent},
        {"korvak_bytes_received_total", "counter", "Bytes received from game clients.",
         server.bytesReceived},
    };
    // Which build serves: one sample whose labels say it (the characters
    // of both need no escape in a label).
    family(out, "korvak_build_info", "gauge", "The server's version and the commit it was built from.");
    // The value is a constant 1; the information is in the labels.
    sample(out, "korvak_build_info{version=\"" + buildVersion() + "\",commit=\"" + buildCommit() + "\"}", 1);
    for (const Single& m : singles) {
        family(out, m.name, m.type, m.help);
        sample(out, m.name, m.value);
    }
    family(out, "korvak_logins_total", "counter", "Login messages by result.");
    sample(out, "korvak_logins_total{result=\"guest\"}", c.loginsGuest);
    sample(out, "korvak_logins_total{result=\"registered\"}", c.loginsRegistered);
    sample(out, "korvak_logins_total{result=\"refused\"}", c.loginsRefused);
    // Logins turned away by a lock are counted by loginLocks, not by the server's counters like
    // the three results above.
    sample(out, "korvak_logins_total{result=\"locked\"}", server.loginLocks.refusedTotal());
    family(out, "korvak_login_locks_total", "counter",
           "Addresses locked for failed password logins (server.cfg loginFailureLimit).");
    sample(out, "korvak_login_locks_total", server.loginLocks.locksTotal());
    family(out, "korvak_bans", "gauge", "Bans in force or not yet removed: names, addresses, ranges.");
    // The mutes are taken off the size of the ban list and get their own family below: 12 entries
    // of which 5 are mutes give 7 here and 5 there.
    sample(out, "korvak_bans", server.kept.bans().size() - server.kept.mutes().size());
    family(out, "korvak_mutes", "gauge", "Muted player names.");
    sample(out, "korvak_mutes", server.kept.mutes().size());
    family(out, "korvak_kicks_total", "counter", "Connections ended by the server, by reason.");
    // Causes and labels are matched by index alone, so a new cause needs its label at the same
    // place in kKickLabels. One left out would be a null pointer here.
    for (std::size_t i = 0; i < kKickCauses; ++i)
        sample(out, std::string("korvak_kicks_total{reason=\"") + kKickLabels[i] + "\"}", c.kicks[i]);
    // The limits that end or refuse connections without a kick message
    // the server chose to send: how often each one acted.
    family(out, "korvak_limit_ends_total", "counter",
           "Connections ended or refused by a resource limit, by limit.");
    sample(out, "korvak_limit_ends_total{limit=\"slow_reader\"}", server.slowReaderEnds);
    sample(out, "korvak_limit_ends_total{limit=\"output_total\"}", server.outputTotalEnds);
    sample(out, "korvak_limit_ends_total{limit=\"descriptors\"}", server.refusedForDescriptors);
    family(out, "korvak_chat_lines_total", "counter", "Chat lines sent to a room (not commands).");
    sample(out, "korvak_chat_lines_total", c.chatLines);
    family(out, "korvak_duels_running", "gauge", "1v1 duels being fought.");
    sample(out, "korvak_duels_running", f.duelsRunning);
    family(out, "korvak_output_queued_bytes", "gauge", "Bytes queued for game clients, not yet sent.");
    sample(out, "korvak_output_queued_bytes", f.outputQueued);
    family(out, "korvak_pass_seconds", "histogram",
           "Work of one pass of the main loop, its sleep excluded.");
    // The counters hold the passes of each bucket alone, while the format wants each bucket to
    // include the smaller ones: counts of 3, 2 and 1 are written as 3, 5 and 6.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kPassBuckets.size(); ++i) {
        cumulative += c.passes.counts[i];
        sample(out, "korvak_pass_seconds_bucket{le=\"" + decimal(kPassBuckets[i]) + "\"}", cumulative);
    }
    // Taken from the number of passes and not from `cumulative`, so passes slower than the last
    // bound are included. It has to equal the _count sample below.
    sample(out, "korvak_pass_seconds_bucket{le=\"+Inf\"}", c.passes.passes);
    // Written by hand because the sum has a fraction and sample() takes whole numbers.
    out += "korvak_pass_seconds_sum " + decimal(c.passes.sumSeconds) + "\n";
    sample(out, "korvak_pass_seconds_count", c.passes.passes);
    return out;
}

MetricsFile::MetricsFile(KorvakServer& server, std::string path)
    : server_(server), path_(std::move(path)) {}

void MetricsFile::poll() {
    if (path_.empty()) return;
    const std::uint64_t now = server_.clock.nowMs();
    // With a last write at 5000, a poll at 14999 returns and one at 15000 writes.
    if (lastWrite_ != 0 && now - lastWrite_ < kMetricsPeriod) return;
    write();
}

void MetricsFile::write() {
    // Checked here as well as in poll(), because the console's close() calls write() directly.
    if (path_.empty()) return;
    // Set before the outcome is known, so a failed write also waits a full period before poll()
    // tries again.
    lastWrite_ = server_.clock.nowMs();
    // Replaced whole, so a collector never reads half a file.
    const platform::FileStatus status =
        server_.files.replaceUnflushed(platform::pathIn(server_.dir, path_), metricsText(server_));
    // One line when writing starts failing and one when it works again,
    // not one every 10 s.
    if (status.ok() == failing_) {
        // Reached only when the outcome differs from the last one: a success while failing_ is
        // set, or a failure while it is not. A first write that succeeds prints nothing.
        server_.console.write(status.ok() ? "metrics file " + path_ + " written again\n"
                                          : "Cannot write the metrics file " + path_ + ": " +
                                                status.error + "\n");
        failing_ = !status.ok();
    }
}
