// Console lines about the limits the server runs into: how many
// connections the open-file limit allows, connections refused because no
// descriptor was left, passes too long for the clients' timers, and
// clients ended by the output rules.
#pragma once

#include <cstdint>
#include <string>

#include "platform/open_files.h"

// Descriptors the server needs beside its clients' sockets: listener, UDP
// socket, readiness set, the spare, and the files it reads and writes.
constexpr std::uint64_t kDescriptorsBesideClients = 16;
// Refused connections and slow passes are reported at most this often, ms.
constexpr std::uint64_t kRefusalReportPeriod = 60000;
// A pass longer than this makes every client's timers visibly late, ms.
constexpr std::uint64_t kSlowPassMs = 100;

// The start line: the open-file limit in force and the connections it
// leaves room for.
std::string openFilesLine(const platform::OpenFileLimit& limit);
