// Whether bytes written to a loopback socket have reached the other end.
// On a busy machine the kernel may hand a segment to its peer a good while
// after send() returned, so "sent" is not "there to read": a test that
// checks what the other side got waits for this instead of sleeping.
#pragma once

#include <cstddef>

#include "platform/net.h"

namespace support {

// Waits (real time, at most maxMs) until every byte sent on these TCP
// sockets sits in its peer's receive queue. Bytes the peer has no room for
// yet do not count: they wait on the peer's reading, not on the kernel.
// True once delivered; false after maxMs, or at once where it cannot be
// told (Winsock, or a peer in another process whose acknowledgement is
// late).
bool waitDelivered(const platform::SocketHandle* sockets, std::size_t count, int maxMs = 5000);
inline bool waitDelivered(platform::SocketHandle s, int maxMs = 5000) {
    return waitDelivered(&s, 1, maxMs);
}

// Connections waiting in a listener's queue for accept; -1 where the
// system cannot tell.
int pendingConnections(platform::SocketHandle listener);

// Waits (real time, at most maxMs) until the listener holds at least n
// connections for accept. Where the system cannot tell, waits a fixed
// short while and returns true.
bool waitPendingConnections(platform::SocketHandle listener, int n, int maxMs = 5000);

}  // namespace support
