// What the two processes of an upgrade say to each other over their
// channel, in order:
//   new -> old  'R'  started, files read: ready to take over
//            or 'P'  the same, and it takes the clients' sockets ahead
//               (only when the old process said it can, in the environment)
//   old -> new  after 'P': 'A', uint32 socket count, that many clients'
//               sockets, once a pass while the old process serves on, in
//               the order of its client list; a count of 0 ends them
//   new -> old  'a'  taken and watched; the state's socket list begins with
//               them (the sockets of the state message follow them)
//   old -> new  'S', uint32 socket count, uint64 handover length (LE),
//               the sockets, then the handover bytes; or 'M' and the same
//               header when the bytes are in a memory file passed as one
//               more descriptor after the sockets (counted in the count)
//   new -> old  'K'  restored: serving from now on
//            or 'E', a reason, '\n'  the handover cannot be read (it exits)
//   old -> new  'G'  go: the old process touches nothing any more and exits
// The new process does not read or write a client socket before 'G' (or
// the end of the channel, when the old process is gone), so there is never
// a moment in which both serve.
#pragma once

#include <cstdint>

constexpr std::uint8_t kChannelReady = 'R';
constexpr std::uint8_t kChannelReadyAhead = 'P';
constexpr std::uint8_t kChannelSocketsAhead = 'A';
constexpr std::uint8_t kChannelAheadTaken = 'a';
constexpr std::size_t kChannelAheadHeaderSize = 1 + 4;
// Sockets passed ahead in one pass at most, so the old process's passes stay short.
constexpr std::size_t kSocketsAheadPerPass = 1024;
constexpr std::uint8_t kChannelState = 'S';
constexpr std::uint8_t kChannelStateInFile = 'M';
constexpr std::uint8_t kChannelServing = 'K';
constexpr std::uint8_t kChannelRefused = 'E';
constexpr std::uint8_t kChannelGo = 'G';
constexpr std::size_t kChannelHeaderSize = 1 + 4 + 8;
// The whole upgrade, from the request to the new process's report.
constexpr std::uint64_t kUpgradeTimeoutMs = 10000;
// No more sockets are handed over than a process can hold descriptors.
constexpr std::uint32_t kMaxHandoverSockets = 1u << 22;
