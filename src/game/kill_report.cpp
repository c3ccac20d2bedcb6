#include "core/korvak_server.h"

void KorvakServer::handleKillReport(TKorvakContext&, PacketReader&) {}
