// The one game server object: the TCP layer's derived server plus everything
// the game keeps for the whole run. Its operations are defined in one file
// per concern (dispatch.cpp, login.cpp, chat_message.cpp, ...).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "store/account.h"
#include "accounts/login_decision.h"
#include "store/player_record.h"
#include "net/buffered_server.h"
#include "world/client.h"
#include "net/packet_reader.h"
#include "core/server_counters.h"
#include "core/turn_scheduler.h"
#include "events/console_lines.h"
#include "events/event_console.h"
#include "events/event_sink.h"
#include "world/duel_list.h"
#include "world/language_table.h"
#include "world/player_list_cache.h"
#include "world/world_state.h"
#include "kept/kept_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/random.h"
#include "moderation/login_locks.h"
#include "settings/server_settings.h"
#include "staff/staff.h"
#include "store/staff_store.h"

class CommandSender;
class ServerConfig;
class Whitelist;
class MessageList;

// Below this many clients a pass walks every client: the walk costs less
// than keeping track, and a test may change a client's fields directly.
constexpr std::size_t kFollowWorkFrom = 256;

// What the server is built from: the three process-wide objects, the clock
// and console it uses, the folder its files live in and its port, the
// server.cfg settings (defaults when not given) and the files it writes
// through (the system's when not given).
struct ServerSetup {
    ServerConfig& config;
    Whitelist& whitelist;
    MessageList& messages;
    platform::Clock& clock;
    // The console as the server writes it: each line an event, which
    // events::ConsoleLines writes out to the console given at construction.
    platform::Console& console;
    std::string dir;                  // "" = working directory, else ends in '/'
    std::uint16_t port = kServerPort; // TCP and UDP; 0 picks one (tests)
    ServerSettings settings = {};
    platform::Files* files = nullptr;
    // Opens no sockets: the listener, the UDP socket and the clients come
    // from the process this one replaces (readHandover).
    bool takeOver = false;
    std::string databasePassword = {};  // auth.cfg's, for settings.database
    // From this many clients on, a pass gives turns only to the clients
    // with input or a timer due (see client_turns.cpp).
    std::size_t followWorkFrom = kFollowWorkFrom;
};

// Chat log kept in memory while chat.log cannot be written; past it the
// oldest lines go.
constexpr std::size_t kChatLogKeptBytes = 64 * 1024 * 1024;

// Job periods and world-event times, ms.
constexpr std::uint64_t kReloadPeriod = 300000;
constexpr std::uint64_t kAnnouncePeriod = 120000;
constexpr std::uint64_t kStatusPeriod = 60000;
constexpr std::uint64_t kFirstSpaceshipDelay = 86400000;
// Per-client timers, ms.
constexpr std::uint64_t kSilenceTimeout = 10000;
constexpr std::uint64_t kKeyReminderPeriod = 500;
constexpr std::uint64_t kPlayerListPeriod = 2000;  // plus rand() & 511
// A kicked client whose kick message has not left after this long is ended.
constexpr std::uint64_t kStalledKickTimeout = 10000;

class KorvakServer : public BufferedServer<Client, BufferedSocket> {
public:
    explicit KorvakServer(const ServerSetup& setup);
    ~KorvakServer() override;

    // One pass of the server's work; the main loop calls it every ~10 ms.
    void tick();

    // The three operations of the TCP layer.
    void onAccept(Client& client) override;
    void processClient(Client& client) override;
    void onDisconnect(Client& client) override;
    void onAdopt(Client& client) override;

    // A pass's turns (client_turns.cpp): every client, or the clients that
    // received bytes and those whose booked turn is due.
    void processTurns(const std::vector<Client*>& received, bool everyClient) override;
    // Books the client's next turn for the earliest time at which one of
    // its timers (list, key, silence, stalled kick) can be due. Called at
    // the end of each turn; a client whose state is changed from outside in
    // a way that brings a timer forward (a new or restored connection) is
    // woken with wakeNow, which books a turn in the next pass.
    void scheduleTurn(Client& client, std::uint64_t now);
    bool listDrawTurn(const TurnScheduler::Due& turn);
    // Whether a logged-in client's player list goes in its turn, this many
    // ms after the last one (draws from `random` when it can).
    bool listGoes(std::uint64_t sinceLast);
    void wakeNow(Client& client);
    // A client's slot in the booking, and its first turn in the next pass.
    void bookTurns(Client& client);
    // The same for a connection taken over with its timers: its first turn
    // when they make one due, or in the next pass when it brought input.
    void bookAdoptedTurns(Client& client);

    // Dispatch, kick, look-up. The cause feeds the kick counters and the
    // reason a connection's end is given; `by` and `stated` name the
    // administrator of a kick by hand and the reason they gave.
    void kick(Client& client, const std::string& reason, KickKind kind,
              KickCause cause = KickCause::protocol, std::string_view by = {},
              std::string_view stated = {});
    // Which connections a look-up looks among.
    enum class Among : std::uint8_t { every, loggedIn };
    // The first connection in list order with exactly this name, among
    // those asked for; null if none (core/client_lookup.cpp).
    Client* findClientByName(const std::string& name, Among among = Among::every);
    // The first connection in list order with this id (ids repeat only
    // after they wrap), among those asked for; null if none.
    Client* findClientById(std::int32_t id, Among among = Among::every);
    // The connections whose name is filed under `key` (ServerConfig::
    // translate), in list order.
    std::vector<Client*> clientsUnderKey(const std::string& key);
    // The connection a word's "ID or NAME" names, or null: a number (as
    // atoi reads it, 0 is nobody) is an id; anything else a name matched
    // as names are (translated), where the last connection in list order
    // under it counts; either way the first connection with that id.
    Client* resolveTarget(const std::string& idOrName);
    // Gives the connection its name (its login does), in the name index too.
    void nameClient(Client& client, const std::string& name);
    void indexClientName(Client& client);
    void unindexClientName(Client& client);
    // The whole name index again, after the letters' translation changed.
    void indexClientNames();
    // Connections by peer address: countAddress and uncountAddress keep
    // connectionsByAddress; admitAddress counts a new connection and
    // refuses it (a kick) when its address is then over
    // settings.maxClientsPerAddress.
    void countAddress(const Client& client);
    void uncountAddress(const Client& client);
    void admitAddress(Client& client);
    // Text `index` in the client's language.
    const std::string& text(const Client& client, std::int32_t index) const {
        return languages.text(client.language, index);
    }

    // Server-to-client messages.
    void sendTextLine(Client& client, const std::string& text, std::int32_t value);
    void sendAnnouncement(Client& client, const std::string& text);
    void sendWeather(Client& client, std::int32_t weatherValue);
    void sendEvent(Client& client, const std::string& text);
    void sendDuelStatus(Client& client, const std::string& name, std::uint8_t status,
                        std::int32_t value);

    // Chat log. logEvent is its subscriber to the server's events.
    void logChatLine(const Client& client, const std::string& text);
    void logChatLine(std::string_view name, std::string_view text);
    void logLine(std::string_view text);
    void logEvent(const events::Event& event);
    void flushChatLog();
    void dropOldestChatLines();

    // UDP association (first step of a tick).
    void associateUdp();
    void indexClientId(Client& client);
    void unindexClientId(Client& client);

    // Timed jobs.
    void runReloadJob();
    // The reload's steps, shared with the operator's "reload"; each says
    // what it did on `out`. The whitelist is read aside and taken only when
    // its file could be read (false: the old one is kept).
    void reloadConfig(platform::Console& out);
    void reloadMessages(platform::Console& out);
    bool reloadWhitelist(platform::Console& out);
    void runAnnounceJob();
    void runStatusJob();
    void runSpaceshipEvent();

    // Limits: at most one line a minute about connections refused for lack
    // of descriptors, with their number since the last line.
    void reportRefusals();
    // Keeps the longest pass and, at most once a minute, reports passes
    // longer than kSlowPassMs: every client's timers wait for them.
    void notePass(std::uint64_t start, std::uint64_t end);
    // The line for a client ended by an output rule (nothing for others).
    void reportOutputEnd(const Client& client);

    // Login (login.cpp): login() reads the message, decides it and admits
    // or refuses the client, then counts the result and emits it.
    void login(Client& client, PacketReader& reader);
    void admitLogin(Client& client, const LoginRequest& request,
                    const LoginDecision& decision);
    void sendLoginAccepted(Client& client);

    // Player state relay.
    void handleStateUpdate(Client& client, PacketReader& reader);
    void sendPlayerList(Client& recipient);
    // The clients in the client's room (same realm and variant), the client
    // among them, in client-list order; valid until the next change of rooms.
    const std::vector<Client*>& roomMembers(const Client& client);
    void indexRooms();
    void sendKeyReminder(Client& client);

    // Chat and commands.
    void handleChat(Client& client, PacketReader& reader);
    void handleCommand(Client& client, const std::string& word, const std::string& args);
    // Administrator commands; false when the word is none of them.
    bool handleAdminCommand(Client& client, const std::string& word,
                            const std::string& args);
    // The same commands for any sender, with no rights checked: the
    // operator console's way in.
    bool runAdminCommand(CommandSender& sender, const std::string& word, const std::string& args);

    // Kills and duels.
    void handleKillReport(Client& client, PacketReader& reader);
    void challengeCommand(Client& client, const std::string& args);
    void acceptCommand(Client& client, const std::string& args);
    void refuseCommand(Client& client, const std::string& args);
    // Ends a duel won by reaching its target and removes its record: a
    // finished duel is never looked at again.
    void endDuel(DuelList::iterator duel, std::int32_t winnerScore,
                 std::int32_t loserScore, DuelSide winner);
    // Settles the running duels of a client whose connection ended.
    void settleDuelsOnDisconnect(Client& client);
    // Removes the pending challenges naming `name` once no connection has
    // it or the other player's name; without a name, every pending
    // challenge whose players are both away (after a handover).
    void dropUnattendedChallenges(const std::string& name);
    void dropUnattendedChallenges();

    // Medals.
    void loadMedals(const std::string& path);
    void awardMedal(Client& client, std::int32_t code);
    void handleMedalClaim(Client& client, PacketReader& reader);
    void worldEvent(const std::string& text);
    void sendMedalNotice(Client& client, std::int32_t code);
    // The clan medal of a registered admission (acts only with a clan tag).
    void awardClanMedal(Client& client);

    // Registered players (core/shared_accounts.cpp). With a database the
    // shared accounts are the list logins use, else whitelist.txt's.
    bool sharesAccounts() const { return kept.sharesAccounts(); }
    bool findAccount(const std::string& key, std::string& hash) const;
    // Adds every whitelist.txt entry whose name has no account yet to the
    // shared accounts; an account that exists keeps its hash. Says how many
    // on `out` when there were any.
    void importWhitelist(platform::Console& out);

    // What must not be lost when the server stops: the chat log and the
    // kept lists not written yet. Everything that ends the run calls it.
    void stopCleanly();

    // Where the server's own files live.
    std::string filePath(const std::string& name) const { return dir + name; }

    // The process-wide objects and services the server was built with.
    ServerConfig& config;
    Whitelist& whitelist;
    MessageList& messageList;
    platform::Clock& clock;
    platform::Console& console;
    std::string dir;
    ServerSettings settings;
    platform::Files& files;
    platform::CrtRandom random;  // the one rand() sequence

    LanguageTable languages;
    platform::SocketHandle udpSocket = platform::kInvalidSocket;
    // The bans and mutes, the player records and the shared accounts, with
    // their files, journals and database (kept/kept_state.h): read through
    // it, changed only by its apply.
    kept::KeptState kept;
    bool whitelistImported = false;  // the start's import has been made
    std::map<std::uint16_t, std::string> medals;   // code -> text
    WorldState world;
    DuelList duels;                                // pending and running, in order of creation
    std::uint64_t nextClientId = 1;
    std::uint64_t lastReloadTime = 0;
    std::uint64_t lastStatusTime = 0;
    std::string chatLog;  // lines gathered and not yet written
    bool chatLogFailing = false;            // the last flush failed
    std::uint64_t chatLogDroppedLines = 0;  // dropped over the bound, not yet noted in the file
    PlayerListCache listCache;  // player lists of the running processing step
    std::uint64_t startedAt = 0;  // construction time, ms
    ServerCounters counters;
    // The lock on password guessing (server.cfg loginFailureLimit); this
    // server's own, in memory.
    moderation::LoginLocks loginLocks;
    // The staff (server.cfg staffFile): roles, people, tokens, the audit
    // log; staff.on is false without a staff file (core/server_staff.cpp).
    staff::Staff staff;
    // With a database: the staff shared with the other servers (null
    // without a staff file or a database). What it reads replaces the
    // book, and the staff file keeps it as a cache.
    std::unique_ptr<store::StaffStore> staffStore;
    // At construction; each pass while staff.on; at a stop.
    void openStaff(const std::string& databasePassword);
    void pollStaff();
    void finishStaff();
    void takeSharedStaff(const staff::StaffEntries& entries);
    // Takes the audit log's finished appends (`wait`: all of them), and
    // says once when they begin to fail.
    void keepAudit(platform::Wait wait);
    // Writes the staff file when only a token's "last used" changed since.
    void keepStaffFile();
    // Everything that happens that the console, the chat log or a watcher
    // may want to hear of.
    events::EventSink events;
    events::EventConsole eventConsole{events};
    // Who writes a console line: it renders the lines of the events that
    // have one and writes every line out.
    events::ConsoleLines consoleLines;
    std::uint64_t refusalsReported = 0;   // refusedForDescriptors at the last line
    std::uint64_t lastRefusalReport = 0;  // when that line was written; 0 = never
    std::uint64_t longestPassMs = 0;      // longest tick since start, ms
    std::uint64_t slowPasses = 0;         // ticks longer than kSlowPassMs since start
    std::uint64_t slowPassesReported = 0; // slowPasses at the last line
    std::uint64_t longestSinceReport = 0; // longest tick since that line, ms
    std::uint64_t lastSlowPassReport = 0; // when that line was written; 0 = never
    // Connections in `clients` by peer address (network order); addresses
    // without any are not kept. Worked out from the client list, so an
    // upgrade counts the clients it takes over rather than carrying it.
    std::unordered_map<std::uint32_t, std::uint32_t> connectionsByAddress;
    // Connections in `clients` by id, so an association datagram costs one
    // look-up instead of a walk over every client (a flood of datagrams
    // would otherwise cost clients x datagrams per pass). A multimap: ids
    // wrap after 2^32 connections, and a long-lived client may then share
    // its id with a new one.
    std::unordered_multimap<std::int32_t, Client*> clientsById;
    // Connections in `clients` by the key of their name (translated, as
    // records and bans file names; "" before a login), for the same reason:
    // a look-up by name costs the connections under it, not every client.
    // Guest names repeat, so a key holds every connection under it, each at
    // its nameSlot (a removal moves the last one into its place).
    std::unordered_map<std::string, std::vector<Client*>> clientsByName;
    // Every field above that a player or operator could notice is carried to
    // a new binary by an upgrade (upgrade/handover_format.cpp): a new one
    // goes there too, or the upgrade loses it.

    // The booked turns of the clients (client_turns.cpp books them).
    TurnScheduler turnBooking;
    std::vector<TurnScheduler::Due> turnList;     // this pass's turns, reused
    std::vector<TurnScheduler::Due> turnScratch;  // for their sort, reused
    // While a turn runs: its client's list position (kick-line counts).
    std::uint64_t turnOrder = 0;
    // When the running tick began, ms of the server's clock.
    std::uint64_t passStartMs = 0;
    // Passes that left turns for the next one, since start; only grows.
    std::uint64_t deferredTurnPasses = 0;

private:
    // Set while a login is decided and admitted: its kicks are refused
    // logins, not counted as kicks.
    bool loginRunning_ = false;
};
