// The language texts the code sends by number (lang.ini's keys, the same
// in every language) and the colour escapes that start the coloured parts
// of a line: 0x11 and one colour byte, which the client does not show.
#pragma once

#include <cstdint>

namespace txt {

constexpr std::int32_t clientTooOld = 1;
constexpr std::int32_t alreadyLoggedIn = 2;
constexpr std::int32_t nameMissing = 3;
constexpr std::int32_t nameTooLong = 4;
constexpr std::int32_t nameCharacter = 5;
constexpr std::int32_t malformedLogin = 6;
constexpr std::int32_t wrongPassword = 7;
constexpr std::int32_t welcomeBackBefore = 8;   // + name + welcomeBackAfter
constexpr std::int32_t welcomeBackAfter = 9;
constexpr std::int32_t welcomeGuestBefore = 12; // + name + welcomeGuestAfter
constexpr std::int32_t welcomeGuestAfter = 13;
constexpr std::int32_t nameNotRegistered = 14;
constexpr std::int32_t malformedState = 15;
constexpr std::int32_t joinedRealmBefore = 16;  // + realm name + joinedRealmAfter
constexpr std::int32_t joinedRealmAfter = 17;
constexpr std::int32_t leftRealm = 18;
constexpr std::int32_t defaultReason = 19;
constexpr std::int32_t kickedBy = 20;           // what a kicked player is told
constexpr std::int32_t kickNotice = 21;         // "... kicked ..." to everyone
constexpr std::int32_t noticeReason = 22;
constexpr std::int32_t malformedChat = 23;
constexpr std::int32_t flooding = 24;
constexpr std::int32_t malformedKillOrMedal = 26;
constexpr std::int32_t youKilledBefore = 27;    // + victim + youKilledAfter
constexpr std::int32_t youKilledAfter = 28;
constexpr std::int32_t killedByBefore = 29;     // + killer + killedByAfter
constexpr std::int32_t killedByAfter = 30;
constexpr std::int32_t logInFirst = 31;
constexpr std::int32_t unknownMessage = 32;
constexpr std::int32_t timedOut = 33;
constexpr std::int32_t banned = 34;             // + the ban's reason
constexpr std::int32_t bannedBy = 35;
constexpr std::int32_t banNotice = 36;
constexpr std::int32_t nameInUse = 37;
constexpr std::int32_t challengedBefore = 38;   // + name + challengedTo + target + duelKills
constexpr std::int32_t challengedTo = 39;
constexpr std::int32_t duelKills = 40;
constexpr std::int32_t noChallenge = 41;        // after a name
constexpr std::int32_t duelBegins = 42;         // + target + duelKills
constexpr std::int32_t duelOver = 43;           // + winner + score
constexpr std::int32_t otherSideOnly = 44;
constexpr std::int32_t opponentLeft = 45;
constexpr std::int32_t challengeRefused = 46;   // after a name
constexpr std::int32_t newMedalBefore = 47;     // + medal text + newMedalAfter
constexpr std::int32_t newMedalAfter = 48;
constexpr std::int32_t inDuel = 49;             // after a name
constexpr std::int32_t notMainVariant = 50;
constexpr std::int32_t adminNoRealm = 51;
constexpr std::int32_t adminTaken = 52;         // + the realm administrator's name
constexpr std::int32_t adminGranted = 53;
constexpr std::int32_t realmKicked = 54;
constexpr std::int32_t tooManyFromAddress = 55;
constexpr std::int32_t mutedFor = 56;           // + the time left
constexpr std::int32_t mutedForGood = 57;
constexpr std::int32_t loginsLocked = 58;       // the lock on password guessing

}  // namespace txt

namespace colour {

inline constexpr char escape = '\x11';  // followed by the colour byte

inline constexpr char plain[] = "\x11\x01";
inline constexpr char name[] = "\x11\x03";      // a player's name within a line
inline constexpr char admin[] = "\x11\xE0";     // an administrator's name and notices
inline constexpr char player[] = "\x11\x01";    // a player's name starting a chat line
inline constexpr char colonLow[] = "\x11\xE1";  // the colon after a name, sides 0..127
inline constexpr char colonHigh[] = "\x11\x4F"; // the colon after a name, sides 128..255
inline constexpr char text[] = "\x11\x03";      // the chat text after the colon
inline constexpr char whisper[] = "\x11\xE3";
inline constexpr char clan[] = "\x11\x10";
inline constexpr char medal[] = "\x11\x6C";

}  // namespace colour
