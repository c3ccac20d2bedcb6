#include "core/korvak_server.h"
#include "core/udp_socket.h"

platform::SocketHandle openUdpAssociationSocket(std::uint16_t, platform::Console&) { return platform::kInvalidSocket; }
void KorvakServer::associateUdp() {}
