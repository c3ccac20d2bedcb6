/*
 * Holds the operator's command table and runs single lines against it. Both public run() overloads
 * end in runAs, which masks and records the line, splits it into word and arguments, checks a
 * staff member's rights and then calls the table entry. While an entry runs, source_ and actor_
 * say who gave the command; the entries read them at that moment, so they must be set before the
 * call. Administrator words reach the server through an OperatorSender, which collects its answers
 * as reply lines.
 */
#include "console/operator_commands.h"

#include <utility>

#include "accounts/account_words.h"
#include "settings/auth_settings.h"
#include "chat/chat_delivery.h"
#include "chat/command_sender.h"
#include "world/message_list.h"
#include "chat/staff_rights.h"
#include "console/server_figures.h"
#include "console/staff_words.h"
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "protocol/text_constants.h"
#include "version/build_version.h"

namespace {

// The administrator players see in the kick and ban lines of the console.
const std::string kOperatorName = "Server";

// The operator as the sender of an administrator command: texts in the
// first language, replies and the lines sent to everyone go to the reply.
class OperatorSender : public CommandSender {
public:
    // Keeps a reference and a pointer, so it must not outlive the command it is made for. `actor`
    // is null without a staff.
    OperatorSender(OperatorReply& reply, const staff::Actor* actor) : reply_(reply), actor_(actor) {}
    const std::string& name() const override { return kOperatorName; }
    // The staff member's own name if there is one, whereas name() stays "Server" for all of them.
    const std::string& recordedName() const override { return actor_ ? actor_->name : kOperatorName; }
    std::int32_t language() const override { return 0; }
    void reply(const std::string& line) override { reply_.push_back(withoutColourEscapes(line)); }
    // Lines sent to everyone come back to the operator as well, through reply() and so without
    // colour escapes.
    void broadcastSent(const std::string& line) override { reply(line); }
    bool isOperator() const override { return true; }

private:
    OperatorReply& reply_;
    const staff::Actor* actor_;
};

// Shows what the loaders print on the server's console to the channel that
// asked as well, one reply line per console line.
class ReplyingConsole : public platform::Console {
public:
    ReplyingConsole(platform::Console& console, OperatorReply& reply)
        : console_(console), reply_(reply) {}
    // A line may arrive in several writes, so the part after the last line break waits in
    // pending_: "a\nb" followed by "c\n" gives the reply lines "a" and "bc". The real console gets
    // the bytes at once, as they came.
    void write(std::string_view bytes) override {
        console_.write(bytes);
        pending_.append(bytes);
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            reply_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }
    // Hands over a last line that had no line break. The reply must therefore still exist when
    // this object goes.
    ~ReplyingConsole() override {
        if (!pending_.empty()) reply_.push_back(pending_);
    }

private:
    platform::Console& console_;
    OperatorReply& reply_;
    std::string pending_;
};

}  // namespace

// An escape at the very end has no byte after it; the index then passes the size and the loop
// ends. Escape, "3", "b" gives "b".
std::string withoutColourEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == colour::escape) {
            ++i;  // and the colour byte after it
            continue;
        }
        out += text[i];
    }
    return out;
}

// shared_ is filled before accounts_, which is given its pointer, and is declared before it, so
// the account book is destroyed first. Without shared accounts that pointer is null.
OperatorCommands::OperatorCommands(KorvakServer& server) : server_(server) {
    // Static, so that it still exists after the constructor if the account book holds on to it.
    static const AuthSettings kNoAuth;  // hashes nothing: every word says so
    if (server.sharesAccounts())
        shared_ = std::make_unique<SharedAccounts>(SharedAccounts{
            server.kept.accounts(),
            [&server](store::StoreChange c) { server.kept.apply(c, kept::Origin::own); },
            server.settings.serverName, [&server] { return server.clock.unixMs(); }});
    accounts_ = std::make_unique<AccountBook>(server.files, server.dir, server.config,
                                              server.config.auth ? *server.config.auth : kNoAuth,
                                              server.whitelist, shared_.get());
    addBuiltIns();
}

OperatorCommands::~OperatorCommands() = default;

// Entries capture `this`, so the table belongs to this one object. The order here is the order of
// "help"; push_back does not look for a word already taken, as add() does.
void OperatorCommands::addBuiltIns() {
    for (const CommandUsage& usage : adminCommandUsage()) {
        // Copied, because the entry runs long after this loop has ended.
        const std::string word = usage.word;
        commands_.push_back({word, usage.arguments, usage.what,
                             [this, word](const std::string& args, OperatorReply& reply) {
                                 // actor_ is read when the command runs, not when the entry is
                                 // made; it is null outside a command.
                                 OperatorSender sender(reply, actor_);
                                 server_.runAdminCommand(sender, word, args);
                             }});
    }
    commands_.push_back({"list", "", "every connection: id, name, kind, role, address, time, realm",
                         [this](const std::string&, OperatorReply& r) { list(r); }});
    commands_.push_back({"status", "", "connections, players, rooms, uptime, traffic, bans, records, version",
                         [this](const std::string&, OperatorReply& r) { status(r); }});
    commands_.push_back({"reload", "", "reads config.cfg, msglist.txt and whitelist.txt now",
                         [this](const std::string&, OperatorReply& r) { reload(r); }});
    commands_.push_back({"save", "", "writes the ban and record files now, where configured",
                         [this](const std::string&, OperatorReply& r) { save(r); }});
    const std::string where = server_.sharesAccounts() ? " (the shared accounts)" : "";
    commands_.push_back({"register", "NAME PASSWORD",
                         "registers a player; the password may hold spaces" + where,
                         [this](const std::string& a, OperatorReply& r) {
                             // The account book's answer replaces the reply instead of being added
                             // to it, here and in the three account words below.
                             r = accounts_->registerPlayer(a);
                         }});
    commands_.push_back({"unregister", "NAME",
                         "removes a registered player; one who is online stays until they leave",
                         [this](const std::string& a, OperatorReply& r) {
                             r = accounts_->unregisterPlayer(a);
                         }});
    commands_.push_back({"password", "NAME PASSWORD",
                         "changes a registered player's password, from their next login",
                         [this](const std::string& a, OperatorReply& r) {
                             r = accounts_->changePassword(a);
                         }});
    commands_.push_back({"accounts", "[PART]", "the registered players whose names hold PART",
                         [this](const std::string& a, OperatorReply& r) {
                             r = accounts_->list(a);
                         }});
    commands_.push_back({"stop", "", "stops the server cleanly, as SIGTERM does",
                         [this](const std::string&, OperatorReply& r) {
                             // Only sets the flag. The command returns normally, so its reply can
                             // still be delivered before the server ends.
                             stopRequested_ = true;
                             r.push_back("stopping");
                         }});
    commands_.push_back({"say", "TEXT", "a chat line from Server to everyone in the common room",
                         [this](const std::string& text, OperatorReply& r) {
                             // Without a text nothing is sent and the reply stays empty.
                             if (text.empty()) return;
                             deliverOperatorLine(server_, kOperatorName, text, source_);
                             r.push_back(kOperatorName + ": " + text);
                         }});
    // The admin port takes the word itself: it turns the session into a stream.
    commands_.push_back({"watch", "KINDS", "admin port: stream the events of KINDS (chat,login,... or all) as JSON lines",
                         [](const std::string&, OperatorReply& r) {
                             r.push_back("watch works on an admin port session only");
                         }});
    // Passed as a function, so that the staff words see the actor of the command being run and not
    // the null of this moment.
    addStaffWords(*this, server_, [this] { return actor_; });
    commands_.push_back({"help", "", "this list",
                         [this](const std::string&, OperatorReply& r) { help(r); }});
}

// A replaced command keeps its place in "help". Must not be called from a command that is running:
// the table could grow or be overwritten under the function being executed.
void OperatorCommands::add(OperatorCommand command) {
    for (auto& existing : commands_) {
        if (existing.word == command.word) {
            existing = std::move(command);
            return;
        }
    }
    commands_.push_back(std::move(command));
}

// The pointer goes into the table, so a later add() can make it invalid or change what it shows.
// Copy the command before wrapping it.
const OperatorCommand* OperatorCommands::find(const std::string& word) const {
    for (const auto& command : commands_)
        if (command.word == word) return &command;
    return nullptr;
}

void OperatorCommands::run(const std::string& line, const std::string& source,
                           OperatorReply& reply) {
    // With no staff there is no actor, and runAs then skips the rights check and the staff audit.
    if (!server_.staff.on) {
        runAs(line, source, nullptr, reply);
        return;
    }
    run(line,
        source == "console" ? staff::consoleActor()
                            : staff::Actor{std::string(staff::kSharedName), std::string(staff::kSharedRole),
                                           "admin", source},
        reply);
}

// The staff switch is looked at on each line. While it is off, the actor's name and role are
// ignored and only the address is recorded.
bool OperatorCommands::run(const std::string& line, const staff::Actor& actor, OperatorReply& reply) {
    if (!server_.staff.on) return runAs(line, actor.address, nullptr, reply);
    // The console line and the event name the person behind the address.
    return runAs(line, actor.address.empty() ? actor.name : actor.name + "@" + actor.address, &actor,
                 reply);
}

// False only for a staff refusal. An empty line, which is neither recorded nor answered, and an
// unknown word both count as true.
bool OperatorCommands::runAs(const std::string& line, const std::string& source,
                             const staff::Actor* actor, OperatorReply& reply) {
    if (line.empty()) return true;
    // The audit line never holds an account's password: the console, the
    // chat log and the event stream all get the masked line.
    const std::string audited = staff::maskedStaffLine(auditedCommandLine(line));
    // Sent before the word is looked up, so unknown and refused commands are recorded too.
    server_.events.emit(events::OperatorCommand{source, audited});

    // Splits at the first space only: "register bob my pass" gives the word "register" and the
    // arguments "bob my pass". Further spaces stay in the arguments, and a line that starts with a
    // space has an empty word, which no built-in above uses.
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string args = space == std::string::npos ? std::string() : line.substr(space + 1);
    source_ = source;
    for (const auto& command : commands_) {
        if (command.word == word) {
            if (actor) {
                std::string target;
                // The decision is audited either way, with the refusal text empty when the command
                // may run. It must come before the call below, as a refused command must have no
                // effect.
                const std::string refusal = staffRefusal(server_, *actor, word, args, target);
                auditStaffAction(server_, *actor, audited, target, refusal);
                if (!refusal.empty()) {
                    reply.push_back(refusal);
                    return false;
                }
            }
            // Set only for the time of the call, so that a later command without a staff member
            // does not run under this name.
            actor_ = actor;
            command.run(args, reply);
            actor_ = nullptr;
            return true;
        }
    }
    // Names the word alone, not the arguments, which could hold a mistyped command's password.
    reply.push_back("unknown command: " + word);
    return true;
}

void OperatorCommands::list(OperatorReply& reply) {
    const std::uint64_t now = server_.clock.nowMs();
    for (const auto& c : server_.clients) {
        std::string line = std::to_string(c->id) + " " + (c->name.empty() ? "-" : c->name) + " ";
        // A connection that has not logged in is "logging-in" whatever its registered flag says.
        line += !c->loggedIn ? "logging-in" : c->registered ? "registered" : "guest";
        line += c->isAdmin ? " admin " : " player ";
        line += dottedQuad(c->peerAddress) + " ";
        // Whole seconds, rounded down: 125999 ms shows as 125s.
        line += std::to_string((now - c->connectedAt) / 1000) + "s realm=" + c->realm;
        reply.push_back(line);
    }
    const std::size_t n = server_.clients.size();
    reply.push_back(std::to_string(n) + (n == 1 ? " connection" : " connections"));
}

void OperatorCommands::status(OperatorReply& reply) {
    // The same count the metrics use, so the two agree on connections, players and rooms.
    const ServerFigures f = takeFigures(server_);
    reply.push_back("connections: " + std::to_string(f.connections));
    reply.push_back("players logged in: " + std::to_string(f.loggedIn) + " (" +
                    std::to_string(f.registered) + " registered)");
    reply.push_back("rooms: " + std::to_string(f.rooms));
    reply.push_back("uptime: " + std::to_string(f.uptimeSeconds) + " s");
    reply.push_back("bytes sent: " + std::to_string(server_.bytesSent));
    reply.push_back("bytes received: " + std::to_string(server_.bytesReceived));
    // The size of the whole ban list; the metrics take the mutes off this number.
    reply.push_back("bans: " + std::to_string(server_.kept.bans().size()));
    reply.push_back("records: " + std::to_string(server_.kept.records().size()));
    reply.push_back("version: " + buildVersion() + " (" + buildCommit() + ")");
}

void OperatorCommands::reload(OperatorReply& reply) {
    // Destroyed at the end of this function, which passes on an unfinished last line while the
    // reply still exists.
    ReplyingConsole console(server_.console, reply);
    server_.reloadConfig(console);
    server_.reloadMessages(console);
    // The whitelist's result is the only one checked here. The message goes through the same
    // wrapper, so the console and the reply both get it.
    if (!server_.reloadWhitelist(console)) console.write("kept the previous whitelist\n");
}

void OperatorCommands::save(OperatorReply& reply) {
    kept::KeptState& state = server_.kept;
    // One configured store is enough to go on; the missing one is left out of the reply below.
    if (!state.banStore() && !state.recordStore()) {
        reply.push_back("nothing to save: no ban or record file is configured");
        return;
    }
    // Written whether or not anything changed, and waited for: the
    // operator may be about to copy the files.
    state.saveNow();
    // `auto` because the ban and record stores may be of different types. The flags are read after
    // saveNow(), so they tell how this save went.
    auto result = [&reply](const char* what, const auto* store, const kept::SaveFlags& flags) {
        if (!store) return;
        reply.push_back(std::string(what) + (flags.failing ? " not saved to " : " saved to ") +
                        store->where() + (flags.failing ? " (the console says why)" : ""));
    };
    result("bans", state.banStore(), state.banFlags());
    result("player records", state.recordStore(), state.recordFlags());
}

// Goes through the live table, so words added or replaced later are listed too.
void OperatorCommands::help(OperatorReply& reply) {
    for (const auto& command : commands_) {
        std::string line = command.word;
        if (!command.arguments.empty()) line += " " + command.arguments;
        reply.push_back(line + " - " + command.description);
    }
}
