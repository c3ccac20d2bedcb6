// The operator's command table, shared by standard input and the admin
// port: every administrator word of the chat commands, run as the
// administrator "Server", and the operator's own words (list, status,
// reload, save, stop, help, and the registered players' register,
// unregister, password, accounts). A channel hands in one line and the name
// of where it came from, and gets the reply lines back, without colour
// escapes. Every command is written to the console and the chat log with
// its source, a password in it masked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_book.h"
#include "staff/staff.h"

class KorvakServer;

// Reply lines of one command, in order.
using OperatorReply = std::vector<std::string>;

struct OperatorCommand {
    std::string word;
    std::string arguments;    // as "help" shows them; "" = none
    std::string description;  // one line for "help"
    std::function<void(const std::string& args, OperatorReply& reply)> run;
};

class OperatorCommands {
public:
    explicit OperatorCommands(KorvakServer& server);
    ~OperatorCommands();

    // Runs one line: a command word, a space and its arguments. `source` is
    // "console" or the admin session's address; it goes into the audit line.
    // With a staff, "console" is standard input and any other source the
    // shared adminPassword's session (Server, owner).
    void run(const std::string& line, const std::string& source, OperatorReply& reply);
    // The same as `actor`: with a staff, the word must be the actor's and
    // within its limits, and is audited. False when it was refused (the
    // reply says why).
    bool run(const std::string& line, const staff::Actor& actor, OperatorReply& reply);

    // A command of another part of the server (a live upgrade, say): listed
    // by "help" after the built-in ones. A word already taken is replaced.
    void add(OperatorCommand command);
    // The command of that word (to wrap it and add it again); null if none.
    const OperatorCommand* find(const std::string& word) const;

    // Set by "stop": the main loop ends the server as on SIGTERM.
    bool stopRequested() const { return stopRequested_; }

private:
    void addBuiltIns();
    bool runAs(const std::string& line, const std::string& source, const staff::Actor* actor,
               OperatorReply& reply);
    void list(OperatorReply& reply);
    void status(OperatorReply& reply);
    void reload(OperatorReply& reply);
    void save(OperatorReply& reply);
    void help(OperatorReply& reply);

    KorvakServer& server_;
    std::unique_ptr<SharedAccounts> shared_;  // null without a database
    std::unique_ptr<AccountBook> accounts_;
    std::vector<OperatorCommand> commands_;  // in the order "help" lists them
    std::string source_;                     // of the command being run
    const staff::Actor* actor_ = nullptr;    // of the command being run, with a staff
    bool stopRequested_ = false;
};

// The text without colour escapes (0x11 and the byte after it).
std::string withoutColourEscapes(const std::string& text);
