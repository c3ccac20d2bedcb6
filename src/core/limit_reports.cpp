/*
 * Builds the console lines that tell an operator the server is pressing against its limits.
 * openFilesLine formats a snapshot handed to it, while the two reports called from tick compare a
 * running total with its value at their last line, so whatever the one-minute gap holds back is
 * added to the next line. reportOutputEnd has no such gap and writes a line per call for the two
 * output causes.
 */
#include "core/limit_reports.h"

#include "core/korvak_server.h"

std::string openFilesLine(const platform::OpenFileLimit& limit) {
    if (!limit.limited)
        return "Open files: no per-process limit; connections are bounded by the system's memory\n";
    std::uint64_t taken = limit.inUse + kDescriptorsBesideClients;
    // The values are unsigned, so the comparison keeps a small limit from wrapping round to a huge
    // room: with 10 in use, a limit of 1024 leaves 998 and a limit of 20 leaves 0.
    std::uint64_t room = limit.now > taken ? limit.now - taken : 0;
    std::string line = "Open files: limit " + std::to_string(limit.now);
    if (limit.now != limit.before) line += " (raised from " + std::to_string(limit.before) + ")";
    return line + ", room for " + std::to_string(room) + " connections\n";
}

void KorvakServer::reportRefusals() {
    if (refusedForDescriptors == refusalsReported) return;
    const std::uint64_t now = clock.nowMs();
    if (lastRefusalReport != 0 && now - lastRefusalReport < kRefusalReportPeriod) return;
    console.write("Out of open files: refused " +
                  std::to_string(refusedForDescriptors - refusalsReported) + " connections\n");
    refusalsReported = refusedForDescriptors;
    lastRefusalReport = now;
}

void KorvakServer::notePass(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t took = end > start ? end - start : 0;
    if (took > longestPassMs) longestPassMs = took;
    if (took > longestSinceReport) longestSinceReport = took;
    if (took > kSlowPassMs) ++slowPasses;
    // This tests the backlog, not the current pass, so a fast pass can write the line once the
    // minute is over, for all the slow passes held back.
    if (slowPasses == slowPassesReported) return;
    if (lastSlowPassReport != 0 && end - lastSlowPassReport < kRefusalReportPeriod) return;
    console.write("Slow passes: " + std::to_string(slowPasses - slowPassesReported) + " longer than " +
                  std::to_string(kSlowPassMs) + " ms, the longest " + std::to_string(longestSinceReport) +
                  " ms\n");
    slowPassesReported = slowPasses;
    longestSinceReport = 0;
    lastSlowPassReport = end;
}

void KorvakServer::reportOutputEnd(const Client& client) {
    if (client.closeCause == CloseCause::slowReader) {
        console.write("Slow reader ended: " + client.name + ", more than " +
                      std::to_string(outputLimits.slowReaderBytes / 1024) + " KiB queued for " +
                      std::to_string(outputLimits.slowReaderMs / 1000) + " s\n");
    } else if (client.closeCause == CloseCause::outputTotal) {
        console.write("Output bound ended: " + client.name + ", among the most queued when all output passed " +
                      std::to_string(outputLimits.totalBytes / (1024 * 1024)) + " MiB\n");
    }
}
