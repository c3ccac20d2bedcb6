/*
 * Checks the exact bytes of the JSON text that events, command replies and times become. Events go
 * through one helper that pins the clock, so each expected string can be written out in full. An
 * event that must not be shown has to come back as an empty string. Replies and time texts are
 * checked by calling their functions directly. The tests share no changing state and can run in
 * any order.
 */
#include "events/event_json.h"

#include <gtest/gtest.h>

#include "net/ipv4_text.h"

namespace {

// 2024-02-29 23:59:58.007 UTC
constexpr std::int64_t kLeapDay = 1709251198007;

// Renders at the fixed time above, which lets a case give an end time as an offset from it:
// kLeapDay + 2 must print as 23:59:58.009.
std::string line(const events::Event& e, TextEncoding enc = TextEncoding::latin1) {
    return eventJsonLine(e, kLeapDay, enc);
}

// Whole lines are compared, so field order and left-out fields count too. An end time of 0 gives
// no "until", while an empty reason is still written. The two kicks show the fallbacks: " spam"
// loses its leading space and is used in place of the full kick text, and with no reason or name
// given the cause "flood" serves as the reason and "server" as the one who kicked.
TEST(EventJson, EachEventWithItsFields) {
    std::uint32_t address = 0;
    // Parsed from text so that the login case does not depend on how an address is laid out in the
    // integer.
    ASSERT_TRUE(parseDottedQuad("10.1.2.3", address));
    const std::string t = "\"time\":\"2024-02-29T23:59:58.007Z\"";
    struct Case {
        events::Event event;
        // The object alone; the closing line feed is added in the comparison.
        std::string json;
    } cases[] = {
        {events::LoginResult{7, "Andr\xE9", address, true, true, false, 0, ""},
         "{\"type\":\"login\"," + t +
             ",\"id\":7,\"name\":\"Andr\xC3\xA9\",\"registered\":true,\"admin\":false,"
             "\"address\":\"10.1.2.3\"}"},
        {events::Logout{7, "Bob", events::LogoutReason::timeout, true},
         "{\"type\":\"logout\"," + t + ",\"id\":7,\"name\":\"Bob\",\"reason\":\"timeout\"}"},
        {events::ChatLine{3, "Bob", "", "hi", "\x11\x01" "Bob: hi", false, ""},
         "{\"type\":\"chat\"," + t + ",\"id\":3,\"name\":\"Bob\",\"realm\":\"\",\"text\":\"hi\"}"},
        {events::ChatLine{0, "Server", "", "hello", "", false, "console"},
         "{\"type\":\"chat\"," + t +
             ",\"id\":0,\"name\":\"Server\",\"realm\":\"\",\"text\":\"hello\",\"source\":\"console\"}"},
        {events::Whisper{3, "Bob", 4, "Ann", "psst", false},
         "{\"type\":\"whisper\"," + t + ",\"id\":3,\"name\":\"Bob\",\"to\":\"Ann\",\"text\":\"psst\"}"},
        {events::Kick{7, "Bob", "Admin kicked you: spam", "admin", "Admin", " spam", false},
         "{\"type\":\"kick\"," + t +
             ",\"id\":7,\"name\":\"Bob\",\"by\":\"Admin\",\"reason\":\"spam\",\"cause\":\"admin\"}"},
        {events::Kick{7, "Bob", "T24", "flood", "", "", false},
         "{\"type\":\"kick\"," + t +
             ",\"id\":7,\"name\":\"Bob\",\"by\":\"server\",\"reason\":\"flood\",\"cause\":\"flood\"}"},
        {events::ClanLine{3, "Bob", "KRV", "rally", "", false},
         "{\"type\":\"clan\"," + t + ",\"id\":3,\"name\":\"Bob\",\"clan\":\"KRV\",\"text\":\"rally\"}"},
        {events::Ban{"Bob", "Admin", " cheat", 0},
         "{\"type\":\"ban\"," + t + ",\"name\":\"Bob\",\"by\":\"Admin\",\"reason\":\"cheat\"}"},
        {events::Ban{"10.0.0.9", "console", "", kLeapDay + 3600000},
         "{\"type\":\"ban\"," + t +
             ",\"name\":\"10.0.0.9\",\"by\":\"console\",\"reason\":\"\","
             "\"until\":\"2024-03-01T00:59:58.007Z\"}"},
        {events::Unban{"Bob", "Admin"},
         "{\"type\":\"unban\"," + t + ",\"name\":\"Bob\",\"by\":\"Admin\"}"},
        {events::Mute{"bob", "Admin", " caps", kLeapDay + 2},
         "{\"type\":\"mute\"," + t +
             ",\"name\":\"bob\",\"by\":\"Admin\",\"reason\":\"caps\","
             "\"until\":\"2024-02-29T23:59:58.009Z\"}"},
        {events::Mute{"bob", "Server", "", 0},
         "{\"type\":\"mute\"," + t + ",\"name\":\"bob\",\"by\":\"Server\",\"reason\":\"\"}"},
        {events::Unmute{"bob", "Admin"},
         "{\"type\":\"unmute\"," + t + ",\"name\":\"bob\",\"by\":\"Admin\"}"},
        {events::Medal{"Bob", 0x4B31, "Hunter"},
         "{\"type\":\"medal\"," + t + ",\"name\":\"Bob\",\"code\":\"4B31\",\"text\":\"Hunter\"}"},
        {events::DuelResult{"Ann", "Bob", 5, 3},
         "{\"type\":\"duel\"," + t +
             ",\"winner\":\"Ann\",\"loser\":\"Bob\",\"winner_score\":5,\"loser_score\":3}"},
        {events::OperatorCommand{"127.0.0.1:4000", "kick Bob"},
         "{\"type\":\"command\"," + t + ",\"source\":\"127.0.0.1:4000\",\"line\":\"kick Bob\"}"},
        {events::ConsoleLine{"Server started"},
         "{\"type\":\"console\"," + t + ",\"line\":\"Server started\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(line(c.event), c.json + "\n");
}

// Empty means no bytes at all, not even a line feed, so nothing reaches a reader of the stream.
TEST(EventJson, WhatNobodySawIsNotShown) {
    EXPECT_EQ(line(events::LoginResult{7, "Bob", 0, false, false, false, 12, "banned"}), "");
    EXPECT_EQ(line(events::ChatLine{3, "Bob", "", "hi", "", true, ""}), "");
    EXPECT_EQ(line(events::Logout{7, "", events::LogoutReason::refused, false}), "");
    EXPECT_EQ(line(events::LoginAttempt{7, "Bob", 0}), "");
    // The raw command would carry the whispered words with it.
    EXPECT_EQ(line(events::ChatCommand{3, "Bob", "/w Ann secret"}), "");
    // The last flag is false here, so the cause "login" is enough to hide the kick.
    EXPECT_EQ(line(events::Kick{7, "Bob", "T12", "login", "", "", false}), "");
    // Same kick as in the table above but for the last flag, which alone hides it.
    EXPECT_EQ(line(events::Kick{7, "Bob", "T24", "flood", "", "", true}), "");
    EXPECT_EQ(line(events::Whisper{3, "Bob", 4, "Ann", "hi", true}), "");
    // Told by their console lines alone.
    EXPECT_EQ(line(events::MuteWord{"Bob", "Admin", " caps", 0, false}), "");
    EXPECT_EQ(line(events::Expired{"bob", true}), "");
    EXPECT_EQ(line(events::LoginLock{0x0100007F, 600000, 3, 60000}), "");
    EXPECT_EQ(line(events::LoginUnlock{0x0100007F, "Server"}), "");
    EXPECT_EQ(line(events::AdminNote{"Admin session 127.0.0.1:4000 opened"}), "");
}

// Byte A9 also proves that the chosen set is used: it becomes C5 A0 in ISO 8859-2, where Latin-1
// would give C2 A9.
TEST(EventJson, TextsInTheChosenSetAndOneLineEach) {
    // A line feed in a text cannot end the JSON line early.
    EXPECT_EQ(line(events::ConsoleLine{"a\nb\xA9"}, TextEncoding::iso88592),
              "{\"type\":\"console\",\"time\":\"2024-02-29T23:59:58.007Z\",\"line\":\"a\\u000ab\xC5\xA0\"}\n");
}

// The arguments may be private, so "  kick Bob secret words" leaves just "kick", with the leading
// spaces skipped. Reply lines lose their colour escapes as other texts do: 11 01 goes and ".done"
// stays.
TEST(EventJson, ARepliesLineNamesOnlyTheCommandWord) {
    EXPECT_EQ(replyJsonLine("  kick Bob secret words", {"Bob kicked", "\x11\x01.done"},
                            TextEncoding::latin1),
              "{\"type\":\"reply\",\"command\":\"kick\",\"lines\":[\"Bob kicked\",\".done\"]}\n");
    // An empty command with no reply lines still gives a complete object.
    EXPECT_EQ(replyJsonLine("", {}, TextEncoding::latin1),
              "{\"type\":\"reply\",\"command\":\"\",\"lines\":[]}\n");
}

// Covers the epoch itself, the leap day of a century year divisible by 400, and the last
// millisecond before 2100. Milliseconds keep three digits even when zero.
TEST(UtcTimeText, CalendarEdges) {
    EXPECT_EQ(utcTimeText(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(utcTimeText(951782400000), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(utcTimeText(4102444799999), "2099-12-31T23:59:59.999Z");
}

}  // namespace
