// The new binary's side of an upgrade: tells the old process it is ready,
// receives the state and the sockets, restores them into a server built
// with takeOver, reports, and waits for the word to go.
#pragma once

#include <string>

#include "platform/net.h"

class KorvakServer;

// Returns "" when the server now holds the old process's state and may
// serve; otherwise why not (the old process has been told and serves on).
std::string takeOver(KorvakServer& server, platform::SocketHandle channel);
