// korvak-probe: logs in to a running server as a guest, reports what a
// player sees on arrival (welcome line, weather, the players of the common
// room) and leaves. Everything but the process entry lives here, so tests
// drive it against an in-process server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PacketReader;

namespace probe {

// The defaults fit the sample installation in data/: its config.cfg admits
// version 100 and up and counts variant 0x1.
constexpr std::uint16_t kDefaultPort = 25252;
constexpr std::int32_t kDefaultVersion = 100;
constexpr std::uint32_t kDefaultVariant = 0x1;
constexpr unsigned kDefaultTimeoutSeconds = 8;
// A side of exactly 127 belongs to neither side, so nobody can challenge
// the probe to a duel while it is connected.
constexpr std::int32_t kProbeSide = 127;

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,        // bad command line or unreadable --auth file
    kExitUnreachable = 3,  // no connection, or no complete answer in time
    kExitRefused = 4,      // the server kicked the probe (reason printed)
    kExitProtocol = 5,     // the answer was not what a Korvakserver sends
};

struct Options {
    std::string host = "127.0.0.1";
    std::uint32_t address = 0x0100007F;  // host as IPv4, network byte order
    std::uint16_t port = kDefaultPort;
    std::string name = "probe";
    std::int32_t version = kDefaultVersion;
    std::uint32_t variant = kDefaultVariant;
    std::string authFile;  // the server's auth.cfg; empty = do not authenticate
    unsigned timeoutMs = kDefaultTimeoutSeconds * 1000;
};

enum class Parsed { Run, Help, Error };

// Reads the arguments after the program name. On Error, `error` says why.
Parsed parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usageText();

// "a.b.c.d" with four decimal parts of 0..255, or "localhost".
bool parseIpv4(const std::string& text, std::uint32_t& networkOrder);

// A server text as a terminal can show it: colour escapes (0x11 and the
// colour byte) removed, other control bytes written as \xHH.
std::string readableText(std::string_view text);

struct ListedPlayer {
    std::uint8_t address[4] = {};  // first octet first
    std::uint16_t udpPort = 0;
    std::int32_t id = 0;
    std::string name;
    std::string clanTag;
    std::int32_t side = 0;
    std::int32_t loginInfo = 0;
    std::int32_t kills = 0;
};

struct PlayerList {
    std::int32_t count = 0;  // everyone in the room, listed or not
    std::vector<ListedPlayer> players;
};

// Decodes a player list; the reader stands after the type byte. False when
// the payload does not end exactly after the last entry.
bool decodePlayerList(PacketReader& reader, PlayerList& list);

// Connects, logs in, reports and disconnects. Writes the report to `out`
// and problems to `err`; returns an ExitCode.
int run(const Options& options, std::string& out, std::string& err);

// The whole command: arguments after the program name in, exit status out.
int probeMain(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace probe
