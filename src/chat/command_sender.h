// Who gives an administrator command: a player's client in the game, or the
// operator at the console or on the admin port. The commands take the name
// and the language from it and send their replies through it, so one set of
// handlers serves both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CommandSender {
public:
    virtual ~CommandSender() = default;
    // The name players see in kick and ban lines.
    virtual const std::string& name() const = 0;
    // The name kept with what the command does (a ban's and a mute's "by",
    // the events, the console lines): with a staff, the person, the token's
    // label or "console" behind the operator's "Server".
    virtual const std::string& recordedName() const { return name(); }
    // Language of the texts the command sends, to the sender and to others.
    virtual std::int32_t language() const = 0;
    // One reply line, for the sender only.
    virtual void reply(const std::string& line) = 0;
    // A line the command sent to every client. A player's client has it
    // already; a sender that is no client may want to see it too.
    virtual void broadcastSent(const std::string& line) { (void)line; }
    // The operator (console or admin port), who has every word whatever
    // server.cfg says, and a detailed ban list.
    virtual bool isOperator() const { return false; }
};

// A command word, its arguments and what it does, as "help" shows them.
struct CommandUsage {
    std::string word;
    std::string arguments;
    std::string what;  // one line
};

// The administrator commands, in the order they are matched.
std::vector<CommandUsage> adminCommandUsage();
