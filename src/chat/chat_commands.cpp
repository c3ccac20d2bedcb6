#include "core/korvak_server.h"

void KorvakServer::handleCommand(TKorvakContext&, const std::string&, const std::string&) {}
