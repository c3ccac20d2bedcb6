// The moderation words: bans for a time, by name and by address range,
// mutes, and the lock on password guessing. The operator has them always;
// an administrator in chat only where server.cfg has moderation=1 (the
// command table in admin_commands.cpp checks that). Each word reads its
// arguments whole before it acts: a missing, extra or malformed argument
// gets one reply line saying what is expected, and nothing changes.
#pragma once

#include <cstdint>
#include <string>

class CommandSender;
class KorvakServer;

void tempbanCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void bannameCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void banipCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void muteCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void unmuteCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void mutesCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void lockoutsCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
void unlockCommand(KorvakServer& s, CommandSender& sender, const std::string& args);
// The operator's ban list: key, reason, when made, by whom, until when.
void detailedBanList(KorvakServer& s, CommandSender& sender);
