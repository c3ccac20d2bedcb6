// Who receives a chat line: the one place that decides it for a room line
// (the sender's room), a whisper (its one target, with a copy back to the
// sender) and a clan line (the clan in every room), and that tells the
// chat log and everyone else listening through the server's events.
#pragma once

#include <cstdint>
#include <string>

class KorvakServer;
struct TKorvakContext;

enum class ChatKind : std::uint8_t { room, whisper, clan };

// Filters `text` and delivers it. `target` is the whisper's, and ignored
// for the other kinds. A clan line of a sender without a clan reaches
// nobody. The chat log gets the room line; whispers and clan lines are in
// it already as the command that sent them.
void deliverChat(KorvakServer& server, ChatKind kind, TKorvakContext& sender,
                 TKorvakContext* target, std::string text);
