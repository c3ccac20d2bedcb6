/*
 * Checks the account cache's text form both ways: a list written out and read back keeps its
 * values, and a damaged text is refused with an exact message and leaves an empty list. The form
 * is a version line, one tab-separated line of four fields for each account, and an end line with
 * their count.
 */
#include "accounts/account_cache.h"

#include <gtest/gtest.h>

namespace {

const std::string kHash(40, 'a');

TEST(AccountCache, WhatIsWrittenReadsBack) {
    AccountList accounts;
    // The name holds a tab, which also separates the fields, so it reads back only if the writer
    // does not put it out bare.
    accounts["b\tob"] = {kHash, 1767000000000, "eu-1"};
    accounts["\xE9va"] = {std::string(40, 'F'), 0, ""};
    std::string text = accountCacheText(accounts);
    AccountList back;
    std::string error;
    ASSERT_TRUE(readAccountCache(text, back, error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back["b\tob"].hash, kHash);
    EXPECT_EQ(back["b\tob"].changedUnixMs, 1767000000000);
    EXPECT_EQ(back["b\tob"].changedBy, "eu-1");
    EXPECT_EQ(back["\xE9va"].hash, std::string(40, 'F'));
}

TEST(AccountCache, DamagedFilesAreRefusedWhole) {
    const std::string good = "korvak-accounts 1\nbob\t" + kHash + "\t5\ts\nend 1\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "cut short (no final line feed)"},
        {good.substr(0, good.size() - 1), "cut short (no final line feed)"},
        {good.substr(0, good.size() - 6), "line 2: cut short (no end line)"},
        {"korvak-accounts 2\nend 0\n", "line 1: not an account cache of this version"},
        {"korvak-accounts 1\nend 2\n", "line 2: the end line's count does not match"},
        {"korvak-accounts 1\nbob\t" + kHash + "\t5\nend 1\n", "line 2: expected 4 fields"},
        {"korvak-accounts 1\nbob\tnothex\t5\ts\nend 1\n", "line 2: not a password hash"},
        {"korvak-accounts 1\nbob\t" + kHash + "\t5x\ts\nend 1\n", "line 2: bad time"},
        {"korvak-accounts 1\n\t" + kHash + "\t5\ts\nend 1\n", "line 2: empty name"},
        {"korvak-accounts 1\nbob\t" + kHash + "\t5\ts\nbob\t" + kHash + "\t6\ts\nend 2\n",
         "line 3: the same name twice"},
    };
    for (const auto& c : cases) {
        // Starts with an entry, so the check for emptiness below shows that a refused read clears
        // what the list held.
        AccountList accounts{{"left", {}}};
        std::string error;
        EXPECT_FALSE(readAccountCache(c.text, accounts, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(accounts.empty());
    }
    AccountList accounts;
    std::string error;
    EXPECT_TRUE(readAccountCache(good, accounts, error)) << error;
}

}  // namespace
