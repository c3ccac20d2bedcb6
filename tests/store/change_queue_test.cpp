/*
 * Checks the bounded queue of changes bound for the shared store, and applyChange, which carries a
 * change out on the maps of bans, records and accounts. The queue numbers changes in the order
 * they are pushed and lets them go from the front once they are acknowledged.
 */
#include "store/change_queue.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using store::ChangeQueue;
using store::StoreChange;
using store::applyChange;

StoreChange kills(const std::string& name, std::int64_t n) { return StoreChange::kills(name, n); }

StoreChange ban(const std::string& key, const std::string& reason) {
    store::BanEntry entry;
    entry.reason = reason;
    return StoreChange::banned(key, entry);
}

TEST(ChangeQueue, KeepsOrderNumbersChangesAndRefusesBeyondItsBound) {
    ChangeQueue q(3);
    EXPECT_TRUE(q.push(kills("A", 1)));
    EXPECT_TRUE(q.push(ban("B", " r")));
    EXPECT_TRUE(q.push(kills("C", 2)));
    // A full queue turns the new change away and keeps the old ones. The refused change uses up no
    // number, so E further down gets 4, not 5.
    EXPECT_FALSE(q.push(kills("D", 3)));
    EXPECT_EQ(q.dropped(), 1u);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.items()[0].key, "A");
    EXPECT_EQ(q.items()[2].seq, 3u);

    // Acknowledging 2 removes the changes numbered 1 and 2 together; C, number 3, stays.
    q.acknowledge(2);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.items()[0].key, "C");
    // Room again, and numbering goes on from where it was.
    EXPECT_TRUE(q.push(kills("E", 1)));
    EXPECT_EQ(q.items().back().seq, 4u);
    // A number beyond the last one is accepted and simply empties the queue.
    q.acknowledge(99);
    EXPECT_TRUE(q.empty());
}

TEST(ChangeQueue, ChangesApplyToTheMapsAsTheServerMadeThem) {
    store::BanMap bans;
    store::RecordMap records;
    store::AccountMap accounts;
    applyChange(ban("X", " one"), bans, records, accounts);
    applyChange(ban("X", " two"), bans, records, accounts);
    EXPECT_EQ(bans["X"].reason, " two");
    applyChange(StoreChange::unbanned("X", ""), bans, records, accounts);
    EXPECT_TRUE(bans.empty());

    // A count of 0 still creates the record, so a name can be made known before its first kill.
    applyChange(kills("P", 0), bans, records, accounts);
    ASSERT_EQ(records.count("P"), 1u);
    applyChange(kills("P", 5), bans, records, accounts);
    applyChange(StoreChange::medal("P", 0x314B), bans, records, accounts);
    applyChange(StoreChange::medal("P", 0x314B), bans, records, accounts);
    EXPECT_EQ(records["P"].totalKills, 5);
    EXPECT_EQ(records["P"].earnedMedals.size(), 1u);

    // An import never replaces an account: the hash set since holds.
    applyChange(StoreChange::accountSet("p", Account{"new", 1, "a"}), bans, records, accounts);
    applyChange(StoreChange::accountAdded("p", Account{"old", 2, "b"}), bans, records, accounts);
    applyChange(StoreChange::accountAdded("q", Account{"imp", 3, "b"}), bans, records, accounts);
    EXPECT_EQ(accounts["p"].hash, "new");
    EXPECT_EQ(accounts["q"].hash, "imp");
    applyChange(StoreChange::accountRemoved("p"), bans, records, accounts);
    EXPECT_EQ(accounts.count("p"), 0u);
    EXPECT_TRUE(bans.empty()) << "an account is no ban";
}

TEST(ChangeQueue, KillTotalsStopAtTheInt32Range) {
    constexpr auto top = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(store::addKills(top - 1, 5), top);
    // 2^40 cut to 32 bits would be 0 and the result 7, so the amount must be limited before it is
    // narrowed.
    EXPECT_EQ(store::addKills(7, std::int64_t{1} << 40), top);
    EXPECT_EQ(store::addKills(3, 4), 7);
}

}  // namespace
