#include "core/korvak_server.h"

void KorvakServer::handleLogin(TKorvakContext&, PacketReader&) {}
void KorvakServer::sendLoginAccepted(TKorvakContext&) {}
