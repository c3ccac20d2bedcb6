#include "platform/open_files.h"

#include <winsock2.h>

namespace platform {

// Windows has no per-process count of open sockets to raise: a socket is a
// kernel handle, and a process may hold about 16 million of them. What runs
// out first is the kernel memory sockets are made of; accept then fails
// with WSAENOBUFS (or WSAEMFILE), which is handled like the POSIX EMFILE.
OpenFileLimit raiseOpenFileLimit() { return OpenFileLimit{}; }

// The spare is an unbound socket: closing it gives back a socket's worth
// of the memory that accept was refused.
SocketHandle openSpareDescriptor() { return openTcpSocket(); }

void closeSpareDescriptor(SocketHandle spare) { closeSocket(spare); }

bool isDescriptorShortage(int socketError) {
    return socketError == WSAEMFILE || socketError == WSAENOBUFS;
}

}  // namespace platform
