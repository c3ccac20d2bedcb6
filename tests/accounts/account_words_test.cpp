/*
 * Checks how the arguments of an account command are split into a name and a password, which reply
 * each refusal gives, and how a command line is masked for the audit. The parser takes the usage
 * text from its caller and the permitted name characters from the config, so the tests supply
 * both.
 */
#include "accounts/account_words.h"

#include <gtest/gtest.h>

#include "settings/server_config.h"

namespace {

TEST(AccountWords, ArgumentsAndTheirRefusals) {
    using Takes = AccountWordTakes;
    ServerConfig config("no-such-config.cfg");
    // The hyphen is left out, which is what gets ab-c refused below.
    config.nameChars = "abcABC_";
    // The name of 16 letters is one past the limit of 15. Spaces inside a password are kept,
    // double ones too.
    const struct {
        const char* args;
        AccountWordTakes takes;
        const char* reply;  // "" = taken
        const char* name;
        const char* password;
    } cases[] = {
        {"abc pass phrase  with spaces", Takes::nameAndPassword, "", "abc", "pass phrase  with spaces"},
        {"abc", Takes::name, "", "abc", ""},
        {"", Takes::nameAndPassword, "expected: register NAME PASSWORD", "", ""},
        {"abc", Takes::nameAndPassword, "expected: register NAME PASSWORD", "abc", ""},
        {"abc ", Takes::nameAndPassword, "expected: register NAME PASSWORD", "abc", ""},
        {"abc extra", Takes::name, "expected: register NAME PASSWORD (nothing after the name)", "abc",
         "extra"},
        {"abcabcabcabcabca pw", Takes::nameAndPassword, "Refused: a name has at most 15 bytes", "", ""},
        {"ab-c pw", Takes::nameAndPassword,
         "Refused: the name holds a character that names may not hold (config.cfg)", "", ""},
        {"abc pw\rx", Takes::nameAndPassword, "Refused: a password may not hold a line break", "", ""},
    };
    for (const auto& c : cases) {
        AccountArgs out;
        EXPECT_EQ(parseAccountArgs(c.args, c.takes, "register NAME PASSWORD", config, out),
                  c.reply)
            << c.args;
        // Name and password are compared only for accepted arguments; in the refused rows those
        // two columns are not checked.
        if (*c.reply == '\0') {
            EXPECT_EQ(out.name, c.name);
            EXPECT_EQ(out.password, c.password);
        }
    }
    AccountArgs out;
    // 255 bytes is the shortest password over the limit.
    EXPECT_EQ(parseAccountArgs("abc " + std::string(255, 'p'), Takes::nameAndPassword, "x", config, out),
              "Refused: a password has at most 254 bytes");
}

// Everything after the name becomes one ***, however many words it has, and the command must match
// as a whole word: registerx is left as it is.
TEST(AccountWords, TheAuditLineNeverHoldsThePassword) {
    EXPECT_EQ(auditedCommandLine("register bob my secret"), "register bob ***");
    EXPECT_EQ(auditedCommandLine("password bob s3cret"), "password bob ***");
    EXPECT_EQ(auditedCommandLine("password bob"), "password bob");
    EXPECT_EQ(auditedCommandLine("unregister bob"), "unregister bob");
    EXPECT_EQ(auditedCommandLine("registerx bob pw"), "registerx bob pw");
}

}  // namespace
