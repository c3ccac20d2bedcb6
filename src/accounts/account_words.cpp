/*
 * Splits an account word's arguments at the first space and checks the name before the password;
 * an empty string means success, other text is the reply. Names go through config.nameProblem, as
 * in decideLogin, so both apply the same rules of form.
 */
#include "accounts/account_words.h"

#include "settings/server_config.h"

std::string loginNameProblem(const std::string& name, const ServerConfig& config) {
    switch (config.nameProblem(name)) {
    case NameProblem::none: return "";
    case NameProblem::empty: return "the name is empty";
    case NameProblem::tooLong: return "a name has at most " + std::to_string(kMaxNameBytes) + " bytes";
    case NameProblem::character: return "the name holds a character that names may not hold (config.cfg)";
    }
    return "";
}

std::string parseAccountArgs(const std::string& args, AccountWordTakes takes, const std::string& usage,
                             const ServerConfig& config, AccountArgs& out) {
    const bool withPassword = takes == AccountWordTakes::nameAndPassword;
    const std::string expected = "expected: " + usage;
    const std::size_t space = args.find(' ');
    // Both fields are filled before the checks, so they hold the split text even after a refusal.
    // Without a space, substr takes the whole line as the name.
    out.name = args.substr(0, space);
    out.password = space == std::string::npos ? "" : args.substr(space + 1);
    if (out.name.empty()) return expected;
    // Even a lone trailing space, as in "bob ", is refused here.
    if (!withPassword && space != std::string::npos) return expected + " (nothing after the name)";
    if (withPassword && out.password.empty()) return expected;
    if (std::string why = loginNameProblem(out.name, config); !why.empty())
        return "Refused: " + why;
    if (out.password.size() > kMaxPasswordBytes)
        return "Refused: a password has at most " + std::to_string(kMaxPasswordBytes) + " bytes";
    if (out.password.find_first_of("\r\n") != std::string::npos)
        return "Refused: a password may not hold a line break";
    return "";
}

std::string auditedCommandLine(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    if ((word != "register" && word != "password") || space == std::string::npos) return line;
    // Cuts at the second space, so "register bob my pass" becomes "register bob ***", hiding every
    // word of a passphrase.
    const std::size_t secret = line.find(' ', space + 1);
    if (secret == std::string::npos) return line;
    return line.substr(0, secret) + " ***";
}
