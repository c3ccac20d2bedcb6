#include "core/korvak_server.h"

void KorvakServer::settleDuelsOnDisconnect(TKorvakContext&) {}
