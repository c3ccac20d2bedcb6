#include "core/korvak_server.h"

bool KorvakServer::handleAdminCommand(TKorvakContext&, const std::string&, const std::string&) { return false; }
