#include "core/korvak_server.h"

void KorvakServer::runReloadJob() { flushChatLog(); lastReloadTime = clock.nowMs(); }
void KorvakServer::runAnnounceJob() { lastAnnounceTime = clock.nowMs(); }
void KorvakServer::runStatusJob() { lastStatusTime = clock.nowMs(); }
void KorvakServer::runSpaceshipEvent() { nextSpaceshipTime = clock.nowMs() + 43200000; }
