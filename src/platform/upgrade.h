// What a live upgrade needs from the OS: the request (SIGUSR2), starting the
// binary at the path this process was started from as a child, a channel to
// it that carries bytes and sockets, watching the child, and telling a
// service manager that the main process changes. Linux and Windows have it
// all but Windows has no signal for the request (the console and the admin
// port ask instead); upgradeSupported() is false where none of it exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

namespace platform {

bool upgradeSupported();
// Why an upgrade would end more than this process ("" when it would not):
// a process that is PID 1, as a server alone in a container is, takes
// every other process with it when it exits, its successor included.
std::string upgradeWouldEndAll();
// "Linux", "Windows": for the reply where upgrade is not available.
std::string systemName();

// Remembers how this process was started (its binary's path and its
// arguments), first thing in main, before anything changes them.
void rememberStart(int argc, char** argv);
// The binary a successor is started from.
std::string startPath();

// SIGUSR2 asks for an upgrade. The handler only sets a flag.
void installUpgradeSignal();
// True once for every request since the last call.
bool takeUpgradeSignal();

// The running process's view of a successor it started.
struct Successor {
    std::intptr_t pid = -1;
    SocketHandle channel = kInvalidSocket;  // our end; non-waiting
};

// Starts startPath() with the same arguments and working directory; the
// child finds its end of the channel through the environment. False with
// the reason when it could not be started.
bool startSuccessor(Successor& out, std::string& error);
// Non-waiting look at the child: false while it runs; true once it has
// ended, with how ("exited with status 1", "was killed by signal 9").
bool successorEnded(Successor& s, std::string& how);
// Kills the child (if it still runs), reaps it and closes the channel.
void abandonSuccessor(Successor& s);
// Closes our end of the channel and leaves the child to run on.
void releaseSuccessor(Successor& s);

// A successor's end of the channel, from the environment; kInvalidSocket
// when this process was started normally. Takes the variable out of the
// environment, so a later successor does not find it.
SocketHandle inheritedChannel();
// Whether the process that started this one can send its clients' sockets
// ahead of the state; taken out of the environment like the channel.
bool inheritedSocketsAhead();

// Channel transfers. Each waits at most until deadlineMs of monotonicMs().
// Sends all bytes; false on failure or when the deadline passed.
bool channelSend(SocketHandle channel, const std::uint8_t* data, std::size_t size,
                 std::uint64_t deadlineMs);
// Sends the sockets (as descriptors the receiver gets its own copies of).
bool channelSendSockets(SocketHandle channel, const std::vector<SocketHandle>& sockets,
                        std::uint64_t deadlineMs);
// Receives exactly size bytes; sockets that arrive with them are appended
// to `sockets`. False on failure, end of stream or when the deadline passed.
bool channelReceive(SocketHandle channel, std::uint8_t* data, std::size_t size,
                    std::vector<SocketHandle>& sockets, std::uint64_t deadlineMs);
// Receives count sockets sent by channelSendSockets.
bool channelReceiveSockets(SocketHandle channel, std::size_t count,
                           std::vector<SocketHandle>& sockets, std::uint64_t deadlineMs);

// A descriptor holding a copy of the bytes (an anonymous memory file), to
// pass a large state with the sockets in one go instead of through the
// channel's small buffer; kInvalidSocket when the system has none.
SocketHandle bytesDescriptor(const std::uint8_t* data, std::size_t size);
// Reads its first `size` bytes into `out`, which is made only as large as
// what the descriptor holds; false when it holds fewer.
bool readBytesDescriptor(SocketHandle fd, std::uint64_t size, std::vector<std::uint8_t>& out);

// Tells the service manager (systemd's NOTIFY_SOCKET) a state line such as
// "MAINPID=1234"; nothing when there is none. False when it could not.
bool notifyServiceManager(const std::string& line);

}  // namespace platform
