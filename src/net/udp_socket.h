// The UDP socket on which association datagrams arrive.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace platform { class Console; }

// Opens and binds it on the port; prints one line and returns
// kInvalidSocket when that fails (the server runs on without it).
platform::SocketHandle openUdpAssociationSocket(std::uint16_t port, platform::Console& console);
