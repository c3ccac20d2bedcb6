#include "core/korvak_server.h"

void KorvakServer::handleChat(TKorvakContext&, PacketReader&) {}
