// korvak-admin: sends one operator command to a running server's admin
// port and prints its reply; or, given "watch KINDS", prints the server's
// event stream as it comes until the server ends it or the tool is
// interrupted. The password comes from auth.cfg
// (adminPassword) or the environment, never from the command line, where
// every user of the machine could read it; on a server with a staff, a
// person signs in with --user (their password from the environment or a
// prompt) and a bot with --token-file. Everything but the process
// entry lives here, so tests drive it against an in-process server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace admintool {

constexpr std::uint16_t kDefaultPort = 25253;
constexpr unsigned kDefaultTimeoutMs = 10000;
// The environment variable that may hold the password.
constexpr const char* kPasswordVariable = "KORVAK_ADMIN_PASSWORD";

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,        // bad command line, or no password to be found
    kExitUnreachable = 3,  // no connection, no complete reply in time, or the stream ended
    kExitRefused = 4,      // wrong password, or the server turned the session away
};

struct Options {
    std::string host = "127.0.0.1";
    std::uint32_t address = 0x0100007F;  // network byte order
    std::uint16_t port = kDefaultPort;
    std::string authFile = "auth.cfg";
    bool authFileGiven = false;  // --auth on the command line
    std::string user;            // --user: a person of the staff
    std::string tokenFile;       // --token-file: a bot's token
    std::string command;         // the words after the options, joined by spaces
    unsigned timeoutMs = kDefaultTimeoutMs;
};

// What a watch does with the stream: each line as it arrives (with its line
// feed), and whether the tool was interrupted (then it ends with kExitOk).
struct WatchHooks {
    std::function<void()> starting;              // the stream begins; may be null
    std::function<void(std::string_view)> line;  // null: appended to `out`
    std::function<bool()> interrupted;           // null: never
    // Asks for --user's password where the environment has none; null:
    // there is nobody to ask.
    std::function<bool(const std::string& prompt, std::string& password)> askPassword;
};

// `environmentPassword`: the value of KORVAK_ADMIN_PASSWORD, or null when
// it is not set. Used unless --auth names a file.
int adminMain(const std::vector<std::string>& args, const char* environmentPassword,
              std::string& out, std::string& err, const WatchHooks& hooks = {});

}  // namespace admintool
