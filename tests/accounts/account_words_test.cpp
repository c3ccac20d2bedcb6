#include "accounts/account_words.h"

#include <gtest/gtest.h>

#include "settings/server_config.h"

namespace {

TEST(AccountWords, ArgumentsAndTheirRefusals) {
    ServerConfig config("no-such-config.cfg");
    config.nameChars = "abcABC_";
    const struct {
        const char* args;
        bool withPassword;
        const char* reply;  // "" = taken
        const char* name;
        const char* password;
    } cases[] = {
        {"abc pass phrase  with spaces", true, "", "abc", "pass phrase  with spaces"},
        {"abc", false, "", "abc", ""},
        {"", true, "expected: register NAME PASSWORD", "", ""},
        {"abc", true, "expected: register NAME PASSWORD", "abc", ""},
        {"abc ", true, "expected: register NAME PASSWORD", "abc", ""},
        {"abc extra", false, "expected: register NAME PASSWORD (nothing after the name)", "abc", "extra"},
        {"abcabcabcabcabca pw", true, "Refused: a name has at most 15 bytes", "", ""},
        {"ab-c pw", true, "Refused: the name holds a character that names may not hold (config.cfg)", "", ""},
        {"abc pw\rx", true, "Refused: a password may not hold a line break", "", ""},
    };
    for (const auto& c : cases) {
        AccountArgs out;
        EXPECT_EQ(parseAccountArgs(c.args, c.withPassword, "register NAME PASSWORD", config, out),
                  c.reply)
            << c.args;
        if (*c.reply == '\0') {
            EXPECT_EQ(out.name, c.name);
            EXPECT_EQ(out.password, c.password);
        }
    }
    AccountArgs out;
    EXPECT_EQ(parseAccountArgs("abc " + std::string(255, 'p'), true, "x", config, out),
              "Refused: a password has at most 254 bytes");
}

TEST(AccountWords, TheAuditLineNeverHoldsThePassword) {
    EXPECT_EQ(auditedCommandLine("register bob my secret"), "register bob ***");
    EXPECT_EQ(auditedCommandLine("password bob s3cret"), "password bob ***");
    EXPECT_EQ(auditedCommandLine("password bob"), "password bob");
    EXPECT_EQ(auditedCommandLine("unregister bob"), "unregister bob");
    EXPECT_EQ(auditedCommandLine("registerx bob pw"), "registerx bob pw");
}

}  // namespace
