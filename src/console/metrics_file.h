// The metrics file: the server's figures and counters in the Prometheus
// text exposition format, rewritten every 10 s (temporary file, then
// rename) for node_exporter's textfile collector. Labels are low in
// number and fixed; no player name ever appears.
#pragma once

#include <cstdint>
#include <string>

class KorvakServer;

constexpr std::uint64_t kMetricsPeriod = 10000;  // ms

// The whole file as it is written now.
std::string metricsText(KorvakServer& server);

class MetricsFile {
public:
    // `path` relative to the server's folder; empty = no metrics file.
    MetricsFile(KorvakServer& server, std::string path);
    // Writes the file when it is due (at once the first time).
    void poll();
    // Writes it now.
    void write();

private:
    KorvakServer& server_;
    std::string path_;
    std::uint64_t lastWrite_ = 0;  // ms; 0 = never
    bool failing_ = false;         // the last write failed (said once)
};
