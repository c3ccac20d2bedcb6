// The booking keeps one live turn per client: an earlier booking stands, a
// later one waits for it, and a slot freed and reused never hands the new
// client the old client's turn.
#include <gtest/gtest.h>

#include "core/turn_scheduler.h"

namespace {

Client clientWithOrder(std::uint64_t order) {
    Client c;
    c.listing.order = order;
    return c;
}

std::vector<Client*> due(TurnScheduler& s, std::uint64_t now) {
    std::vector<Client*> out;
    while (Client* c = s.nextDue(now)) out.push_back(c);
    return out;
}

TEST(TurnScheduler, GivesEachDueClientOneTurnEarliestFirst) {
    TurnScheduler s;
    Client a = clientWithOrder(1), b = clientWithOrder(2);
    s.add(a);
    s.add(b);
    s.book(a, 50);
    s.book(b, 20);
    s.book(a, 80);  // later than the booked 50: the 50 stands
    EXPECT_TRUE(due(s, 19).empty());
    EXPECT_EQ(due(s, 100), (std::vector<Client*>{&b, &a}));
    EXPECT_EQ(a.turn.due, TurnBooking::kNoTurn);
    s.book(a, 30);
    s.wake(a);  // brought forward: the one turn at 0
    EXPECT_EQ(due(s, 100), (std::vector<Client*>{&a}));
}

TEST(TurnScheduler, AReusedSlotDoesNotInheritTheTurnOfTheClientThatLeft) {
    TurnScheduler s;
    Client gone = clientWithOrder(1);
    s.add(gone);
    s.book(gone, 10);
    s.remove(gone);
    EXPECT_TRUE(due(s, 100).empty());

    Client left = clientWithOrder(2), next = clientWithOrder(3);
    s.add(left);
    s.book(left, 10);
    s.remove(left);
    s.add(next);  // takes the freed slot
    EXPECT_EQ(next.turn.slot, left.turn.slot);
    EXPECT_TRUE(due(s, 100).empty());
    s.book(next, 40);
    EXPECT_EQ(due(s, 100), (std::vector<Client*>{&next}));
}

}  // namespace
