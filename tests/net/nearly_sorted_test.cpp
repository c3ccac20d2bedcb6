// The sort of a mostly ordered part and a short rest gives what a stable
// sort of the whole gives, the part's equal elements first.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "net/nearly_sorted.h"

namespace {

using Item = std::pair<int, char>;  // key, and which run it came from

TEST(NearlySorted, GivesTheStableSortOfBothRuns) {
    struct Case {
        std::vector<int> head, rest;
    };
    const Case cases[] = {
        {{1, 3, 5, 7}, {2, 6, 0, 9}},  // the usual: the part in order, the rest not
        {{4, 2, 8}, {1, 5}},           // the part out of order too
        {{}, {3, 1, 2}},
        {{1, 2, 3}, {}},
        {{}, {}},
        {{2, 2, 5}, {5, 2, 2, 1}},     // equal keys in both runs
    };
    std::vector<Item> scratch;
    for (const Case& c : cases) {
        std::vector<Item> v;
        for (int k : c.head) v.emplace_back(k, 'h');
        for (int k : c.rest) v.emplace_back(k, 'r');
        std::vector<Item> expected = v;
        auto byKey = [](const Item& a, const Item& b) { return a.first < b.first; };
        std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
        sortNearlySorted(v, c.head.size(), scratch, byKey);
        EXPECT_EQ(v, expected);
    }
}

}  // namespace
