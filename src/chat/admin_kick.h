// The kick every administrator kick and ban goes through: the kicked
// player's line, the notice to everyone, the kick counted as an
// administrator's.
#pragma once

#include <string>

class CommandSender;
class KorvakServer;
struct Client;

// Which texts an administrator's kick is told with.
enum class AdminKick : unsigned char { kick, ban };

// `reason` keeps the space in front of it, as the ban word has always
// kept it.
void kickAsAdmin(KorvakServer& s, CommandSender& sender, Client& target,
                 const std::string& reason, AdminKick kind);
// Text 19, the reason given when the administrator gave none.
const std::string& defaultKickReason(KorvakServer& s, const CommandSender& sender);
