/*
 * Sorts the program's arguments into one request, without touching a file. One pass collects the
 * flags, the folder and the service's words and returns at the first argument it cannot accept;
 * only then are the flags weighed against each other. The service's words are gathered in order
 * and judged by parseServiceCommand. A caller looks at kind first, since it decides which other
 * members have a meaning.
 */
#include "shell/command_line.h"

namespace {

// The service's words and those that take a value after them.
bool isServiceWord(const std::string& a) {
    return a == "--install-service" || a == "--uninstall-service" || a == "--service" || a == "--name";
}
// --folder takes a value but is no service word, so the loop below handles it apart.
bool takesValue(const std::string& a) { return a == "--service" || a == "--name" || a == "--folder"; }

// An option typed back in a line: a binary or runaway argument is cut.
std::string shown(const std::string& a) {
    constexpr std::size_t kShownBytes = 64;
    std::string out;
    // Control bytes become '?', so an argument cannot break the one-line message. The cast keeps
    // bytes from 0x80 up from being negative, and so below 0x20, where char is signed.
    for (char c : a.substr(0, kShownBytes))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return a.size() > kShownBytes ? out + "..." : out;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine c;
    auto invalid = [&c](std::string why) {
        c.kind = CommandLine::Invalid;
        c.error = std::move(why);
        return c;
    };
    bool check = false, version = false, help = false, haveFolder = false;
    std::vector<std::string> serviceArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Past this test args[i + 1] exists for each option that takes a value, so both ++i below
        // stay in range. The next argument is taken whatever it looks like: "--folder --check"
        // names a folder called --check.
        if (takesValue(a) && i + 1 >= args.size()) {
            // The service's own words say this in their own way.
            if (a != "--folder") {
                serviceArgs.push_back(a);
                continue;
            }
            return invalid("--folder needs the folder");
        }
        if (a == "--check") {
            check = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--folder") {
            if (haveFolder) return invalid("--folder is given twice");
            c.folder = args[++i];
            haveFolder = true;
            if (c.folder.empty()) return invalid("--folder needs the folder");
        } else if (isServiceWord(a)) {
            serviceArgs.push_back(a);
            if (takesValue(a)) serviceArgs.push_back(args[++i]);
        } else {
            // A lone "-" is called an argument, not an option.
            return invalid((a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") +
                           shown(a));
        }
    }
    // Help wins over version, and both win over --check and the service, but an argument refused
    // in the loop has already returned: "--help --bogus" is Invalid.
    if (help) {
        c.kind = CommandLine::Help;
        return c;
    }
    if (version) {
        c.kind = CommandLine::Version;
        return c;
    }
    if (!serviceArgs.empty()) {
        if (check) return invalid("--check does not go with the service's options");
        if (haveFolder)
            return invalid("--folder does not go with the service's options; a service runs in the "
                           "folder it was installed from");
        c.service = parseServiceCommand(serviceArgs);
        if (c.service.kind == ServiceCommand::Invalid) return invalid(c.service.error);
        c.kind = CommandLine::Service;
        return c;
    }
    // A folder goes with either of these two, so it does not affect the kind.
    c.kind = check ? CommandLine::Check : CommandLine::Serve;
    return c;
}

std::string usageText() {
    return "usage: korvakserver [--folder DIR] [--check]\n"
           "       korvakserver --version | --help\n"
           "  (no option)     serve from the files in the working directory until stopped\n"
           "  --folder DIR    use the files in DIR instead\n"
           "  --check         read every file a start would read, print one line per problem,\n"
           "                  and exit with 0 when there is none, 1 otherwise; opens no port\n"
           "                  and writes nothing\n"
           "  --version       the version and the commit it was built from\n"
           "  --help          this text\n"
           "Windows service (Windows only):\n"
           "  --install-service [--name NAME]    register the server in the working directory\n"
           "  --uninstall-service [--name NAME]  stop and remove it\n"
           "  --service FOLDER                   how the service manager starts it\n"
           "Signals (Linux): SIGTERM or SIGINT stop cleanly, SIGHUP reloads the configuration\n"
           "and flushes the chat log, SIGUSR2 upgrades to the binary at the start path.\n"
           "The guide: docs/operating.md, or man korvakserver.\n";
}
