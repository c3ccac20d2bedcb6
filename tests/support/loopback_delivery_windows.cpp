#include "support/loopback_delivery.h"

#include <chrono>
#include <thread>

namespace support {

// Winsock tells neither the unacknowledged bytes of a socket nor the
// length of an accept queue.
bool waitDelivered(const platform::SocketHandle*, std::size_t, int) { return false; }

int pendingConnections(platform::SocketHandle) { return -1; }

bool waitPendingConnections(platform::SocketHandle, int, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

}  // namespace support
