#include "world/text_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "settings/server_config.h"
#include "platform/random.h"

namespace {

struct FilterCase {
    const char* what;
    std::vector<std::string> words;
    std::vector<std::string> replacements;
    std::string in;
    std::string out;
};

std::string filtered(const FilterCase& c, platform::CrtRandom& random) {
    ServerConfig config;
    config.filterWords = c.words;
    config.filterReplacements = c.replacements;
    std::string text = c.in;
    filterText(text, config, random);
    return text;
}

// The first values of the never-seeded sequence: 41, 18467, 6334, 26500.
TEST(TextFilter, FixedCases) {
    const std::vector<std::string> none;
    const std::vector<FilterCase> cases = {
        {"only control bytes become as many spaces", none, none, std::string("\x01\x1f\t\0", 4),
         "    "},
        {"0x7F and high bytes stay", none, none, "a\x7f\x80\xe9\xff", "a\x7f\x80\xe9\xff"},
        {"nine equal letters become four", none, none, "zaaaaaaaaaz", "zaaaaz"},
        {"eight spaces become four", none, none, "a        b", "a    b"},
        {"runs of four or fewer stay", none, none, "aaaabbbcc", "aaaabbbcc"},
        {"control bytes join a run of spaces", none, none, "a \x01\x02\x03\x04\x05z", "a    z"},
        {"no words: the text keeps its letters", none, {"****"}, "Darn\x01it", "Darn it"},
        {"case variants each get their own pick", {"darn"}, {"####", "$$$$"},
         "Darn darn DARN dArN Rest", "$$$$ $$$$ #### #### Rest"},
        {"overlapping occurrences are replaced in turn", {"aa"}, {"12"}, "aaaa", "1112"},
        {"a listed word with a capital never matches", {"Darn"}, {"****"}, "Darn darn", "Darn darn"},
        {"the word list is tried in order", {"heck", "darn"}, {"!"}, "darn heck", "! !"},
        {"replacement runs are cut as well", {"darn"}, {"*******"}, "darn", "****"},
        // A missing config.cfg gives one empty word and one empty replacement.
        {"an empty word matches nothing", {""}, {""}, "Hello there", "Hello there"},
        {"no replacement texts: masked by its length", {"darn", "x"}, none, "Darn a Xx",
         "**** a **"},
        {"shorter replacements", {"darn"}, {"x"}, "darn, darn!", "x, x!"},
        {"longer replacements", {"darn"}, {"[gosh]"}, "a darn b darn c",
         "a [gosh] b [gosh] c"},
        {"later positions follow earlier changes of other words", {"bad", "darn"}, {"?"},
         "darn bad darn", "? ? ?"},
        {"a longer replacement moves no later match", {"darn", "bad"}, {"[---]"},
         "bad darn bad", "[---] [---] [---]"},
        {"shrinking overlaps keep one byte each", {"aa"}, {"b"}, "aaaa", "bbb"},
        {"an empty replacement removes the word", {"aa"}, {""}, "xaaaay", "xy"},
        {"growing overlaps", {"aa"}, {"<>"}, "aaa", "<<>"},
    };
    for (const auto& c : cases) {
        platform::CrtRandom random;
        EXPECT_EQ(filtered(c, random), c.out) << c.what;
    }
}

TEST(TextFilter, DrawsOneRandomNumberPerOccurrenceAndNoneWithoutChoice) {
    // Three occurrences use the first three values; the next draw is the fourth.
    platform::CrtRandom random;
    filtered({"", {"darn"}, {"a", "b"}, "darn darn darn", ""}, random);
    EXPECT_EQ(random.next(), 26500);

    // Masking and empty words draw nothing.
    platform::CrtRandom untouched;
    filtered({"", {"darn"}, {}, "darn", ""}, untouched);
    filtered({"", {""}, {"x"}, "darn", ""}, untouched);
    EXPECT_EQ(untouched.next(), 41);
}

TEST(TextFilter, ReadsTheListsAtEveryCall) {
    ServerConfig config;
    platform::CrtRandom random;
    config.filterWords = {"darn"};
    config.filterReplacements = {"####"};
    std::string first = "darn";
    filterText(first, config, random);
    config.filterWords = {"heck"};
    std::string second = "darn heck";
    filterText(second, config, random);
    EXPECT_EQ(first, "####");
    EXPECT_EQ(second, "darn ####");
}

// Words and replacements of every length over a small alphabet, so matches
// overlap, run past a shrunken end and follow growth: the filter never
// reaches outside the text (the sanitizer build checks), and what it returns
// has no control bytes (replacements here have none) and no run longer
// than four.
TEST(TextFilter, ArbitraryWordsAndReplacementsStayInsideTheText) {
    std::mt19937 gen(12345);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    auto word = [&](int maxLength, int letters) {
        std::string s(static_cast<std::size_t>(pick(0, maxLength)), 'a');
        for (char& c : s) c = "abA\x01"[pick(0, letters - 1)];
        return s;
    };
    platform::CrtRandom random;
    for (int round = 0; round < 3000; ++round) {
        ServerConfig config;
        for (int i = pick(0, 4); i > 0; --i) config.filterWords.push_back(word(4, 4));
        for (int i = pick(0, 3); i > 0; --i) config.filterReplacements.push_back(word(7, 3));
        std::string text = word(40, 4);
        filterText(text, config, random);
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            ASSERT_GE(static_cast<unsigned char>(text[i]), 0x20u) << "round " << round;
            run = (i > 0 && text[i] == text[i - 1]) ? run + 1 : 1;
            ASSERT_LE(run, 4u) << "round " << round << ": " << text;
        }
    }
}

}  // namespace
