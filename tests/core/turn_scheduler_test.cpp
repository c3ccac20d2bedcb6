// The booking keeps one live turn per client: an earlier booking stands, a
// later one waits for it, and a slot freed and reused never hands the new
// client the old client's turn.
#include <gtest/gtest.h>

#include <string>

#include "core/turn_scheduler.h"

namespace {

Client clientWithOrder(std::uint64_t order) {
    Client c;
    c.listing.order = order;
    return c;
}

std::vector<Client*> due(TurnScheduler& s, std::uint64_t now) {
    std::vector<TurnScheduler::Due> taken;
    s.takeDue(now, taken);
    std::vector<Client*> out;
    for (const TurnScheduler::Due& d : taken) {
        EXPECT_EQ(d.order, d.client->listing.order);
        out.push_back(d.client);
    }
    return out;
}

TEST(TurnScheduler, GivesEachDueClientOneTurnInClientListOrder) {
    TurnScheduler s;
    Client a = clientWithOrder(1), b = clientWithOrder(2), c = clientWithOrder(3), d = clientWithOrder(4);
    s.add(d);
    s.add(c);
    s.add(b);
    s.add(a);
    s.book(a, 50, 10);
    s.book(c, 20, 10);
    s.book(a, 80, 10);    // later than the booked 50: the 50 stands
    s.book(d, 10, 10);    // due at its booking: the next pass's
    s.book(b, 5000, 10);  // beyond the wheel
    EXPECT_EQ(due(s, 9), (std::vector<Client*>{}));
    EXPECT_EQ(due(s, 100), (std::vector<Client*>{&a, &c, &d}));
    EXPECT_FALSE(s.booked(a));
    s.book(a, 130, 100);
    s.wake(a);  // brought forward: the one turn at once
    EXPECT_TRUE(s.booked(a));
    EXPECT_EQ(due(s, 110), (std::vector<Client*>{&a}));
    EXPECT_EQ(due(s, 4999), (std::vector<Client*>{}));
    EXPECT_EQ(due(s, 6000), (std::vector<Client*>{&b}));
}

// Near, at the edges of the wheel's spokes and of the wheel and far beyond
// it, taken often or after long pauses: a turn comes in the first take at
// or past its time.
TEST(TurnScheduler, ATurnComesInTheFirstTakeAtOrPastItsTime) {
    for (std::uint64_t ahead : {1u, 15u, 16u, 17u, 499u, 1008u, 1023u, 1024u, 1025u, 1500u, 10001u}) {
        for (std::uint64_t step : {1u, 7u, 10u, 16u, 700u, 3000u}) {
            SCOPED_TRACE(std::to_string(ahead) + " ms ahead, taken every " + std::to_string(step) + " ms");
            TurnScheduler s;
            Client a = clientWithOrder(1);
            s.add(a);
            const std::uint64_t t0 = 1000000;
            EXPECT_TRUE(due(s, t0).empty());
            s.book(a, t0 + ahead, t0);
            std::uint64_t t = t0, takenAt = 0;
            while (takenAt == 0 && t < t0 + ahead + 2 * step) {
                t += step;
                if (!due(s, t).empty()) takenAt = t;
            }
            EXPECT_GE(takenAt, t0 + ahead);
            EXPECT_LT(takenAt, t0 + ahead + step);
            EXPECT_TRUE(due(s, t + 100000).empty());
        }
    }
}

// A list draw is a turn for the next pass that carries its note; a turn
// booked earlier in its place makes it an ordinary one, a later one leaves
// it as it is.
TEST(TurnScheduler, AListDrawCarriesItsNoteUntilAnEarlierTurnTakesItsPlace) {
    TurnScheduler s;
    Client a = clientWithOrder(1), b = clientWithOrder(2);
    s.add(a);
    s.add(b);
    s.bookListDraw(a, 100, TurnScheduler::ListDraw{400, 30});
    s.bookListDraw(b, 100, TurnScheduler::ListDraw{600, 40});
    s.book(a, 300, 100);  // later: the draw stands
    s.wake(b);            // earlier: b's turn is an ordinary one
    std::vector<TurnScheduler::Due> taken;
    s.takeDue(110, taken);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(taken[0].listDraw);
    EXPECT_EQ(taken[0].client, &a);
    EXPECT_EQ(s.listDraw(taken[0].slot).othersDue, 400u);
    EXPECT_EQ(s.listDraw(taken[0].slot).lastList, 30u);
    EXPECT_FALSE(taken[1].listDraw);
    s.bookListDraw(taken[0], 120, TurnScheduler::ListDraw{400, 30});  // booked again by the taken turn
    s.takeDue(130, taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].listDraw);
    EXPECT_EQ(taken[0].client, &a);
}

// A turn for the next pass is still given no earlier than its time, should
// the clock have gone back since it was booked.
TEST(TurnScheduler, ANextPassTurnWaitsForItsTimeAfterTheClockWentBack) {
    TurnScheduler s;
    Client a = clientWithOrder(1);
    s.add(a);
    s.book(a, 500, 500);
    EXPECT_TRUE(due(s, 400).empty());
    EXPECT_EQ(due(s, 500), (std::vector<Client*>{&a}));
}

TEST(TurnScheduler, AReusedSlotDoesNotInheritTheTurnOfTheClientThatLeft) {
    for (std::uint64_t at : {10u, 0u}) {  // a later turn, and one for the next pass
        SCOPED_TRACE(at);
        TurnScheduler s;
        Client gone = clientWithOrder(1);
        s.add(gone);
        s.book(gone, at, 0);
        s.remove(gone);
        EXPECT_TRUE(due(s, 100).empty());

        Client left = clientWithOrder(2), next = clientWithOrder(3);
        s.add(left);
        s.book(left, at, 0);
        s.remove(left);
        s.add(next);  // takes the freed slot
        EXPECT_EQ(next.turn.slot, left.turn.slot);
        EXPECT_FALSE(s.booked(next));
        EXPECT_TRUE(due(s, 100).empty());
        s.book(next, 40, 0);
        EXPECT_EQ(due(s, 100), (std::vector<Client*>{&next}));
    }
}

}  // namespace
