#include "core/korvak_server.h"

void KorvakServer::challengeCommand(TKorvakContext&, const std::string&) {}
void KorvakServer::acceptCommand(TKorvakContext&, const std::string&) {}
void KorvakServer::refuseCommand(TKorvakContext&, const std::string&) {}
void KorvakServer::endDuel(DuelRecord&, const std::string&, const std::string&, std::int32_t, std::int32_t) {}
