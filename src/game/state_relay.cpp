#include "core/korvak_server.h"

void KorvakServer::handleStateUpdate(TKorvakContext& client, PacketReader&) { client.lastActivity = clock.nowMs(); }
void KorvakServer::sendPlayerList(TKorvakContext&) {}
void KorvakServer::sendKeyReminder(TKorvakContext&) {}
