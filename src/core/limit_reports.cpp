#include "core/limit_reports.h"

#include "core/korvak_server.h"

std::string openFilesLine(const platform::OpenFileLimit& limit) {
    if (!limit.limited)
        return "Open files: no per-process limit; connections are bounded by the system's memory\n";
    std::uint64_t taken = limit.inUse + kDescriptorsBesideClients;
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
