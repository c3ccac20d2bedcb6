// Who receives a chat line: the one place that decides it for a room line
// (the sender's room), a whisper (its one target, with a copy back to the
// sender) and a clan line (the clan in every room), and that tells the
// chat log and everyone else listening through the server's events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class KorvakServer;
struct Client;

enum class ChatKind : std::uint8_t { room, whisper, clan };

// Filters `text` and delivers it. `target` is the whisper's, and ignored
// for the other kinds. A clan line of a sender without a clan reaches
// nobody. The chat log gets the room line; whispers and clan lines are in
// it already as the command that sent them.
void deliverChat(KorvakServer& server, ChatKind kind, Client& sender,
                 Client* target, std::string text);

// A line the operator says (`say`): from `name` to every logged-in client
// of the common room, into the chat log like any room line, and to the
// events with its `source` ("console" or the admin session's address), so
// a tool can tell its own lines from the players'. Not filtered.
void deliverOperatorLine(KorvakServer& server, const std::string& name, const std::string& text,
                         std::string_view source);
