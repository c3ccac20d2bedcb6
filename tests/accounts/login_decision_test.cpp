// The login decision from the message's fields and what the server knows,
// with no connection: every refusal in its order, and both admissions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/login_decision.h"
#include "accounts/whitelist.h"
#include "net/packet_reader.h"
#include "settings/server_config.h"
#include "moderation/address_range.h"
#include "store/ban_entry.h"
#include "support/test_server.h"

namespace {

using Outcome = LoginDecision::Outcome;
using Reached = LoginDecision::Reached;
using Refusal = LoginDecision::Refusal;

// Forty characters, the length of a SHA-1 in hex. No password is hashed here: the cases need only
// two strings that differ.
const std::string kBobHash(40, 'b');
const std::string kAnnHash(40, 'a');

// The server's side of the decision. One World serves every case in the table, so a name, ban or
// range added here must not change the outcome of a case that does not mean to use it.
struct World {
    World() {
        config.minClientVersion = 100;
        // The two strings pair up by position: lower case maps to upper case, upper case and
        // digits to themselves, so "bob" and "Bob" both give the key "BOB". The names and bans
        // below are therefore entered in upper case. A space is in neither string, which is what
        // "Bo b" is refused for.
        config.nameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        config.nameCharsTo = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        config.adminNames = {"Ann"};
        // Names and hashes are parallel lists: BOB's hash is at index 0, ANN's at 1, EVE's at 2.
        // An entry added to one needs its partner at the same place in the other.
        whitelist.names = {"BOB", "ANN", "EVE"};
        whitelist.passwordHashes = {kBobHash, kAnnHash, ""};  // Eve's salts were unusable
        bans["MALLORY"].reason = " cheating";
        // The address has its first octet in the lowest byte, so 0x0900000A is 10.0.0.9.
        bans[store::banKeyForAddress(0x0900000Au)].reason = " from here";
        // Bans for a time: one over (ended a moment ago, or right now), one
        // still running.
        bans["OLDBAN"] = ended(" was", kNow - 1);
        bans["ENDSNOW"] = ended(" was", kNow);
        // One millisecond decides it: a ban until kNow is already over, and one until kNow + 1
        // still refuses.
        bans["TEMP"] = ended(" for a while", kNow + 1);
        // Ranges: 10.20.0.0/16 in force, the narrower 10.20.3.0/24 inside
        // it over, 10.30.0.0/16 over.
        addRange("10.20.0.0/16", ended(" botnet", 0));
        addRange("10.20.3.0/24", ended(" old", kNow - 1000));
        addRange("10.30.0.0/16", ended(" old", kNow - 1000));
    }
    // A fixed time in Unix milliseconds, so that no result depends on the machine's clock.
    static constexpr std::int64_t kNow = 1800000000000;
    // An end of 0 means no end at all: the /16 built with 0 is in force, while the ranges built
    // with kNow - 1000 are over.
    static store::BanEntry ended(const char* reason, std::int64_t until) {
        store::BanEntry b;
        b.reason = reason;
        b.untilUnixMs = until;
        return b;
    }
    // The range goes into both containers under one key: `ranges` leads from an address to the
    // key, `bans` from the key to the reason and the end. ASSERT_TRUE can only be used in a
    // function returning void, so this is a method and not part of the constructor; a text that
    // does not parse adds nothing.
    void addRange(const char* text, store::BanEntry ban) {
        moderation::AddressRange range;
        std::string problem;
        ASSERT_TRUE(moderation::parseAddressRange(text, range, problem));
        bans[moderation::banKeyOf(range)] = std::move(ban);
        ranges.add(range, moderation::banKeyOf(range));
    }
    ServerConfig config;
    Whitelist whitelist;
    BanList bans;
    moderation::RangeBans ranges;
};

// The default version equals minClientVersion, the lowest one admitted, so 99 is the first that is
// too old. An empty hash is a login without a password.
LoginRequest request(const std::string& name, const std::string& hash = "",
                     std::int32_t version = 100) {
    LoginRequest r;
    r.version = version;
    r.name = name;
    r.hash = hash;
    // Set by hand because no message is read here; readLoginRequest gives it for a real one.
    r.complete = true;
    return r;
}

// What the server knows of the connection and the other players.
struct Known {
    // The cases fill these fields by position, as in {false, address, true}, so a field put
    // anywhere but at the end shifts the values of the lists below.
    bool loggedIn = false;
    std::uint32_t address = 0x0100007Fu;  // 127.0.0.1
    bool nameInUse = false;
    bool locked = false;  // password logins from the address are locked
};

// Filled by position in refused() and admitted(), so the order of the fields counts here too.
struct Expected {
    Outcome outcome = Outcome::refused;
    Refusal refusal = Refusal::none;
    KickKind kind = KickKind::refusal;
    Reached reached = Reached::attempt;
    std::string extra;
    bool admin = false;
};

// The defaults fit the refusals that come last, about password, lock or name in use. Earlier ones
// name how far the login got, and a ban adds its reason as the extra text.
Expected refused(Refusal refusal, KickKind kind = KickKind::refusal,
                 Reached reached = Reached::attempt, std::string extra = "") {
    return {Outcome::refused, refusal, kind, reached, std::move(extra), false};
}

// Kind and reached are compared for admissions as well, so an admitted login must still report
// KickKind::refusal and Reached::attempt.
Expected admitted(Outcome outcome, bool admin = false) {
    return {outcome, Refusal::none, KickKind::refusal, Reached::attempt, "", admin};
}

}  // namespace

TEST(LoginDecision, EachRefusalAndBothAdmissions) {
    struct Case {
        const char* what;
        LoginRequest request;
        Known known;
        Expected expected;
    };
    // A good login apart from the flag, so nothing else can be the cause of the refusal.
    LoginRequest incomplete = request("Bob", kBobHash);
    incomplete.complete = false;
    const Known plain;
    const Known loggedIn{true};
    const Known bannedAddress{false, 0x0900000Au};
    const Known inUse{false, 0x0100007Fu, true};
    const Known inRange{false, 0x0503140Au};          // 10.20.3.5
    const Known inOldRange{false, 0x05031E0Au};       // 10.30.3.5
    const Known locked{false, 0x0100007Fu, false, true};
    // A case with two faults pins which check comes first. Mallory at a locked address hears of
    // the ban, so bans precede the lock; Carol with a password there hears of the lock, so the
    // lock precedes the search for her name.
    const std::vector<Case> cases = {
        // An old client that is logged in already hears about its version.
        {"old client", request("Bob", kBobHash, 99), loggedIn,
         refused(Refusal::clientTooOld, KickKind::breach, Reached::start)},
        {"second login", request("Bob", kBobHash), loggedIn,
         refused(Refusal::alreadyLoggedIn, KickKind::breach, Reached::start)},
        {"no name", request(""), plain, refused(Refusal::nameMissing, KickKind::refusal, Reached::name)},
        {"long name", request(std::string(16, 'q')), plain,
         refused(Refusal::nameTooLong, KickKind::refusal, Reached::name)},
        {"15 bytes is fine", request(std::string(15, 'q')), plain, admitted(Outcome::guest)},
        {"bad character", request("Bo b"), plain,
         refused(Refusal::nameCharacter, KickKind::refusal, Reached::name)},
        {"bytes after the fields", incomplete, plain,
         refused(Refusal::malformedLogin, KickKind::breach, Reached::fields)},
        {"banned name, any case", request("mallory"), plain,
         refused(Refusal::banned, KickKind::refusal, Reached::attempt, " cheating")},
        {"banned address", request("Bob", kBobHash), bannedAddress,
         refused(Refusal::banned, KickKind::refusal, Reached::attempt, " from here")},
        {"ended ban", request("OldBan"), plain, admitted(Outcome::guest)},
        {"ban ending now", request("EndsNow"), plain, admitted(Outcome::guest)},
        {"ban for a while", request("Temp"), plain,
         refused(Refusal::banned, KickKind::refusal, Reached::attempt, " for a while")},
        // The narrowest range in force, past an ended one inside it.
        {"banned range", request("Bob", kBobHash), inRange,
         refused(Refusal::banned, KickKind::refusal, Reached::attempt, " botnet")},
        {"ended range", request("Carol"), inOldRange, admitted(Outcome::guest)},
        // Locked: every password refused, the right one too; guests in;
        // a ban still says it is a ban.
        {"locked, right password", request("Bob", kBobHash), locked, refused(Refusal::loginsLocked)},
        {"locked, password for no one", request("Carol", kBobHash), locked,
         refused(Refusal::loginsLocked)},
        {"locked, guest", request("Carol"), locked, admitted(Outcome::guest)},
        {"locked, banned", request("Mallory", kBobHash), locked,
         refused(Refusal::banned, KickKind::refusal, Reached::attempt, " cheating")},
        {"guest with a password", request("Carol", kBobHash), plain,
         refused(Refusal::nameNotRegistered)},
        {"guest", request("Carol"), plain, admitted(Outcome::guest)},
        {"wrong password", request("Bob", kAnnHash), plain, refused(Refusal::wrongPassword)},
        {"no password for a registered name", request("Bob"), plain, refused(Refusal::wrongPassword)},
        {"unusable stored hash never matches", request("Eve"), plain, refused(Refusal::wrongPassword)},
        {"name in use", request("Bob", kBobHash), inUse, refused(Refusal::nameInUse)},
        {"registered", request("bob", kBobHash), plain, admitted(Outcome::registered)},
        {"administrator", request("Ann", kAnnHash), plain, admitted(Outcome::registered, true)},
        // Rights go by the name as typed, not by its key.
        {"administrator's name in other case", request("ANN", kAnnHash), plain,
         admitted(Outcome::registered)},
    };
    World world;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so it stays empty unless this decision asks whether the name is in
        // use.
        std::string askedFor;
        const LoginFacts facts{world.config,
                               [&](const std::string& key, std::string& hash) {
                                   // Found and hash are separate answers. EVE is found with an
                                   // empty hash, and her login without a password sends an empty
                                   // one too; the two are equal, yet the outcome must be
                                   // wrongPassword and not an admission.
                                   return world.whitelist.find(key, hash);
                               },
                               world.bans, world.ranges, World::kNow, c.known.locked,
                               c.known.loggedIn, c.known.address,
                               [&](const std::string& key) {
                                   askedFor = key;
                                   return c.known.nameInUse;
                               }};
        const LoginDecision d = decideLogin(c.request, facts);
        const Expected& e = c.expected;
        EXPECT_EQ(d.outcome, e.outcome);
        EXPECT_EQ(d.refusal, e.refusal);
        EXPECT_EQ(d.refusalExtra, e.extra);
        EXPECT_EQ(d.kind, e.kind);
        EXPECT_EQ(d.reached, e.reached);
        EXPECT_EQ(d.admin, e.admin);
        // Only a registered name with its password is looked for elsewhere.
        const bool passwordMatched = e.outcome == Outcome::registered || e.refusal == Refusal::nameInUse;
        // For "bob" with Bob's hash this is "BOB", the key and not the typed name. For a guest or
        // an earlier refusal the question must not be asked at all.
        EXPECT_EQ(askedFor, passwordMatched ? world.config.translate(c.request.name) : "");
    }
}

TEST(LoginDecision, ReadsTheFieldsInTheirOrder) {
    // The numbers all differ, so two fields read in the wrong order show up in the checks below.
    support::Bytes b = support::Msg()
                           .i32(120).i32(14).str("Bob").str("h").i32(200).i32(7)
                           .byte(0xA0).byte(0x0F).i32(3);
    PacketReader whole(b.data(), b.size());
    const LoginRequest r = readLoginRequest(whole);
    EXPECT_EQ(r.version, 120);
    EXPECT_EQ(r.language, 14);
    EXPECT_EQ(r.name, "Bob");
    EXPECT_EQ(r.hash, "h");
    EXPECT_EQ(r.side, 200);
    EXPECT_EQ(r.loginInfo, 7);
    // Sent as A0 0F, low byte first, which makes 0x0FA0, or 4000.
    EXPECT_EQ(r.udpPort, 0x0FA0);
    EXPECT_EQ(r.clientVariant, 3);
    EXPECT_TRUE(r.complete);

    // One byte after the last field is enough to make the request incomplete. The second reader is
    // made after push_back, since growing the vector can move its bytes.
    b.push_back(0);
    PacketReader longer(b.data(), b.size());
    EXPECT_FALSE(readLoginRequest(longer).complete);
}
