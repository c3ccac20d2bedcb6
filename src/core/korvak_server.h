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

#include "accounts/account.h"
#include "accounts/login.h"
#include "accounts/player_record.h"
#include "core/buffered_server.h"
#include "core/client_context.h"
#include "core/packet_reader.h"
#include "core/server_counters.h"
#include "core/turn_scheduler.h"
#include "events/event_console.h"
#include "events/event_sink.h"
#include "game/duel_record.h"
#include "game/language_table.h"
#include "game/player_list_cache.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/random.h"
#include "moderation/login_locks.h"
#include "moderation/mute_list.h"
#include "moderation/range_bans.h"
#include "settings/server_settings.h"
#include "store/open_stores.h"
#include "store/shared_store.h"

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
    // The console as the server writes it: each line an event, which the
    // console given at construction hears of and writes out.
    platform::Console& console;
    std::string dir;                  // "" = working directory, else ends in '/'
    std::uint16_t port = SERVER_PORT; // TCP and UDP; 0 picks one (tests)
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
// At a stop, the shared database gets this many rounds of this many ms to
// take the changes still queued (2 s at most).
constexpr int kStopWriteRounds = 400;
constexpr unsigned kStopWriteRoundMs = 5;
// Per-client timers, ms.
constexpr std::uint64_t kSilenceTimeout = 10000;
constexpr std::uint64_t kKeyReminderPeriod = 500;
constexpr std::uint64_t kPlayerListPeriod = 2000;  // plus rand() & 511
// A kicked client whose kick message has not left after this long is ended.
constexpr std::uint64_t kStalledKickTimeout = 10000;

class KorvakServer : public TBufferedServer<TKorvakContext, TBufferedSocket> {
public:
    explicit KorvakServer(const ServerSetup& setup);
    ~KorvakServer() override;

    // One pass of the server's work; the main loop calls it every ~10 ms.
    void tick();

    // The three operations of the TCP layer.
    void onAccept(TKorvakContext& client) override;
    void processClient(TKorvakContext& client) override;
    void onDisconnect(TKorvakContext& client) override;
    void onAdopt(TKorvakContext& client) override;

    // A pass's turns (client_turns.cpp): every client, or the clients that
    // received bytes and those whose booked turn is due.
    void processTurns(const std::vector<TKorvakContext*>& received, bool everyClient) override;
    // Books the client's next turn for the earliest time at which one of
    // its timers (list, key, silence, stalled kick) can be due. Called at
    // the end of each turn; a client whose state is changed from outside in
    // a way that brings a timer forward (a new or restored connection) is
    // woken with wakeNow, which books a turn in the next pass.
    void scheduleTurn(TKorvakContext& client, std::uint64_t now);
    bool listDrawTurn(const TurnScheduler::Due& turn);
    // Whether a logged-in client's player list goes in its turn, this many
    // ms after the last one (draws from `random` when it can).
    bool listGoes(std::uint64_t sinceLast);
    void wakeNow(TKorvakContext& client);
    // A client's slot in the booking, and its first turn in the next pass.
    void bookTurns(TKorvakContext& client);
    // The same for a connection taken over with its timers: its first turn
    // when they make one due, or in the next pass when it brought input.
    void bookAdoptedTurns(TKorvakContext& client);

    // Dispatch, kick, look-up. The cause feeds the kick counters and the
    // reason a connection's end is given; `by` and `stated` name the
    // administrator of a kick by hand and the reason they gave.
    void kick(TKorvakContext& client, const std::string& reason, KickKind kind,
              KickCause cause = KickCause::protocol, std::string_view by = {},
              std::string_view stated = {});
    TKorvakContext* findClientByName(const std::string& name);
    // The first connection in list order with this id (ids repeat only
    // after they wrap), of the logged-in ones if asked; null if none.
    TKorvakContext* findClientById(std::int32_t id, bool loggedInOnly = false);
    // Connections by peer address: countAddress and uncountAddress keep
    // connectionsByAddress; admitAddress counts a new connection and
    // refuses it (a kick) when its address is then over
    // settings.maxClientsPerAddress.
    void countAddress(const TKorvakContext& client);
    void uncountAddress(const TKorvakContext& client);
    void admitAddress(TKorvakContext& client);
    // Text `index` in the client's language.
    const std::string& text(const TKorvakContext& client, std::int32_t index) const {
        return languages.text(client.language, index);
    }

    // Server-to-client messages.
    void sendTextLine(TKorvakContext& client, const std::string& text, std::int32_t value);
    void sendAnnouncement(TKorvakContext& client, const std::string& text);
    void sendWeather(TKorvakContext& client, std::int32_t weatherValue);
    void sendEvent(TKorvakContext& client, const std::string& text);
    void sendDuelStatus(TKorvakContext& client, const std::string& name, std::uint8_t status,
                        std::int32_t value);

    // Chat log. logEvent is its subscriber to the server's events.
    void logChatLine(const TKorvakContext& client, const std::string& text);
    void logChatLine(std::string_view name, std::string_view text);
    void logLine(std::string_view text);
    void logEvent(const events::Event& event);
    void flushChatLog();
    void dropOldestChatLines();

    // UDP association (first step of a tick).
    void associateUdp();
    void indexClientId(TKorvakContext& client);
    void unindexClientId(TKorvakContext& client);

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
    void reportOutputEnd(const TKorvakContext& client);

    // Login (login.cpp): login() reads the message, decides it and admits
    // or refuses the client, then counts the result and emits it.
    void login(TKorvakContext& client, PacketReader& reader);
    void admitLogin(TKorvakContext& client, const LoginRequest& request,
                    const LoginDecision& decision);
    void sendLoginAccepted(TKorvakContext& client);

    // Player state relay.
    void handleStateUpdate(TKorvakContext& client, PacketReader& reader);
    void sendPlayerList(TKorvakContext& recipient);
    // The clients in the client's room (same realm and variant), the client
    // among them, in client-list order; valid until the next change of rooms.
    const std::vector<TKorvakContext*>& roomMembers(const TKorvakContext& client);
    void indexRooms();
    void sendKeyReminder(TKorvakContext& client);

    // Chat and commands.
    void handleChat(TKorvakContext& client, PacketReader& reader);
    void handleCommand(TKorvakContext& client, const std::string& word, const std::string& args);
    // Administrator commands; false when the word is none of them.
    bool handleAdminCommand(TKorvakContext& client, const std::string& word,
                            const std::string& args);
    // The same commands for any sender, with no rights checked: the
    // operator console's way in.
    bool runAdminCommand(CommandSender& sender, const std::string& word, const std::string& args);

    // Kills and duels.
    void handleKillReport(TKorvakContext& client, PacketReader& reader);
    void challengeCommand(TKorvakContext& client, const std::string& args);
    void acceptCommand(TKorvakContext& client, const std::string& args);
    void refuseCommand(TKorvakContext& client, const std::string& args);
    // Ends a duel won by reaching its target and removes its record: a
    // finished duel is never looked at again.
    void endDuel(std::list<DuelRecord>::iterator duel, std::int32_t winnerScore,
                 std::int32_t loserScore, bool firstWon);
    // Settles the running duels of a client whose connection ended.
    void settleDuelsOnDisconnect(TKorvakContext& client);

    // Medals.
    void loadMedals(const std::string& path);
    void awardMedal(TKorvakContext& client, std::int32_t code);
    void handleMedalClaim(TKorvakContext& client, PacketReader& reader);
    void worldEvent(const std::string& text);
    void sendMedalNotice(TKorvakContext& client, std::int32_t code);
    // The clan medal of a registered admission (acts only with a clan tag).
    void awardClanMedal(TKorvakContext& client);

    // Registered players (core/shared_accounts.cpp). With a database the
    // shared accounts are the list logins use, else whitelist.txt's.
    bool sharesAccounts() const { return sharedStore != nullptr; }
    bool findAccount(const std::string& key, std::string& hash) const;
    // The account cache: read at start, written in the background after a
    // change (keepAccountCache, each pass while there is one to write).
    void loadAccountCache();
    void keepAccountCache(bool wait);
    // Adds every whitelist.txt entry whose name has no account yet to the
    // shared accounts; an account that exists keeps its hash. Says how many
    // on `out` when there were any.
    void importWhitelist(platform::Console& out);

    // The one way the bans, the player records and the accounts change
    // (core/kept_state.cpp):
    // the map, the kept file, the shared database and the event sink each
    // get what the change's origin calls for. Returns the record a record
    // change touched, else nullptr.
    PlayerRecord* applyKeptChange(const store::StoreChange& change, store::ChangeOrigin origin);
    // Several changes at once (one database answer): the ban file is
    // written once for all of them.
    void applyKeptChanges(const std::vector<store::StoreChange>& changes,
                          store::ChangeOrigin origin);

    // The ban list and the player records kept in their stores (when
    // server.cfg names one).
    void loadKeptLists();
    // Writes both lists now whether or not they changed, and waits for the
    // writes: the console's "save".
    void saveKeptListsNow();
    // Writes what changed and was not written yet; the status job and a
    // stop call it. Both lists are written in the background; each tick
    // looks whether those writes have finished.
    void saveKeptLists();
    void startBanWrite();
    void checkBanWrite(bool wait);
    void checkRecordWrite(bool wait);
    // Waits for the write under way and writes what is left: before the
    // process ends or hands its state over.
    void finishKeptWrites();
    // The journals beside the files (kept_journal.cpp): replayed after the
    // files are loaded, fed with each change, polled each pass, flushed
    // before the process ends or hands over.
    void replayJournals();
    void journalChange(const store::StoreChange& change);
    // For the shared store: keeps the writer number in both journals and
    // says once it is on the disk.
    bool journalWriter(std::int64_t writer, std::uint64_t lastSeq);
    // The lines a journal's rewrite carries: the writer and the changes of
    // its file that the database has not taken yet.
    std::vector<journal::Fields> journalCarry(bool bansFile) const;
    void pollJournals();
    void flushJournals();
    // After a live upgrade's state arrived: the files are rewritten and
    // journals of this process begun.
    void beginJournalsAnew();
    // What must not be lost when the server stops: the chat log and the
    // lists not written yet. Everything that ends the run calls it.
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
    RecordList players;  // by translated name
    BanList bans;        // ban key (store/ban_entry.h) -> ban
    struct KeptList {
        bool unsaved = false;  // changed since its last successful save
        bool failing = false;  // the last save failed
        bool writing = false;  // a background save is under way
        bool loud = false;     // its failure is told even when the last one failed too
    };
    Stores stores;
    KeptList bansKept;      // changed through applyKeptChange and the writes only
    KeptList recordsKept;
    // The shared accounts as this server last knew them (by translated
    // name), with a database only; kept in the account cache file.
    AccountList accounts;
    KeptList accountsKept;
    platform::BackgroundReplace accountCacheWrite;
    std::string accountCachePath;  // "" without a database
    bool whitelistImported = false;  // the start's import has been made
    std::map<std::uint16_t, std::string> medals;   // code -> text
    std::list<DuelRecord> duels;                   // pending and running, in order of creation
    std::uint64_t nextClientId = 1;
    std::uint64_t lastReloadTime = 0;
    std::uint64_t nextSpaceshipTime = 0;
    std::uint64_t lastAnnounceTime = 0;
    std::int32_t weather = 8;
    std::int32_t targetWeather = 15;
    std::uint64_t lastStatusTime = 0;
    bool killsDisabled = false;
    std::string chatLog;  // lines gathered and not yet written
    bool chatLogFailing = false;            // the last flush failed
    std::uint64_t chatLogDroppedLines = 0;  // dropped over the bound, not yet noted in the file
    PlayerListCache listCache;  // player lists of the running processing step
    std::uint64_t startedAt = 0;  // construction time, ms
    // Bans and records shared with other servers (server.cfg database=);
    // null without a database. Its changes reach bans and players through
    // applyKeptChanges.
    std::unique_ptr<store::SharedStore> sharedStore;
    ServerCounters counters;
    // Indexes of the ban list kept beside it by applyKeptChange: the banned
    // address ranges for the login, and the mutes for the chat.
    moderation::RangeBans rangeBans;
    moderation::MuteList mutes;
    // The lock on password guessing (server.cfg loginFailureLimit); this
    // server's own, in memory.
    moderation::LoginLocks loginLocks;
    // Removes the bans and mutes whose end has passed, one console line
    // each; the minute job runs it.
    void expireModeration();
    // Brings rangeBans and mutes in step with bans: for one key after it
    // changed, or whole after the list was loaded or replaced.
    void indexBan(const std::string& key);
    void indexBans();
    // Everything that happens that the console, the chat log or a watcher
    // may want to hear of.
    events::EventSink events;
    events::EventConsole eventConsole{events};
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
    std::unordered_multimap<std::int32_t, TKorvakContext*> clientsById;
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
    // The ban file, written at once after a change (core/kept_lists.cpp).
    void writeBans();
    // While applyKeptChanges runs: the ban file waits for the last change.
    bool keptBatch_ = false;
    bool keptBatchBans_ = false;
    // Own changes the journals say a database may not have taken, for the
    // shared store to take over at start.
    store::SharedStoreCarry journalled_;
    bool journalledAny_ = false;
    // The writer number written to the journals, and their marks then.
    std::int64_t journalledWriter_ = 0;
    std::uint64_t writerBanMark_ = 0, writerRecordMark_ = 0;
};
