// Windows cannot hand a process's sockets and state to a new binary the way
// the server needs, so the upgrade is not offered: upgradeSupported() is
// false, and everything else reports failure without doing anything.
#include "platform/upgrade.h"

namespace platform {

bool upgradeSupported() { return false; }
std::string systemName() { return "Windows"; }

void rememberStart(int, char**) {}
std::string startPath() { return ""; }

void installUpgradeSignal() {}
bool takeUpgradeSignal() { return false; }

bool startSuccessor(Successor&, std::string& error) {
    error = "upgrade is not available on Windows";
    return false;
}
bool successorEnded(Successor&, std::string& how) {
    how = "was not started";
    return true;
}
void abandonSuccessor(Successor&) {}
void releaseSuccessor(Successor&) {}

SocketHandle inheritedChannel() { return kInvalidSocket; }
bool inheritedSocketsAhead() { return false; }

bool channelSend(SocketHandle, const std::uint8_t*, std::size_t, std::uint64_t) { return false; }
bool channelSendSockets(SocketHandle, const std::vector<SocketHandle>&, std::uint64_t) {
    return false;
}
bool channelReceive(SocketHandle, std::uint8_t*, std::size_t, std::vector<SocketHandle>&,
                    std::uint64_t) {
    return false;
}
bool channelReceiveSockets(SocketHandle, std::size_t, std::vector<SocketHandle>&, std::uint64_t) {
    return false;
}

SocketHandle bytesDescriptor(const std::uint8_t*, std::size_t) { return kInvalidSocket; }
bool readBytesDescriptor(SocketHandle, std::uint64_t, std::vector<std::uint8_t>&) { return false; }

bool notifyServiceManager(const std::string&) { return true; }

}  // namespace platform
