#include "core/korvak_server.h"

void KorvakServer::loadMedals(const std::string&) {}
void KorvakServer::awardMedal(TKorvakContext&, std::int32_t) {}
void KorvakServer::handleMedalClaim(TKorvakContext&, PacketReader&) {}
void KorvakServer::worldEvent(const std::string&) {}
void KorvakServer::sendMedalNotice(TKorvakContext&, std::int32_t) {}
void KorvakServer::awardClanMedal(TKorvakContext&) {}
