#include "core/client_context.h"
#include "core/packet_reader.h"
#include "game/server_config.h"

bool TKorvakContext::checkAuthToken(PacketReader& reader, const ServerConfig&) {
    for (int i = 0; i < 20; ++i) reader.readByte();
    return false;
}
