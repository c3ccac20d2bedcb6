#include "events/event_json.h"

#include <chrono>
#include <cstdio>
#include <type_traits>

#include "net/ipv4_text.h"
#include "events/json_writer.h"

namespace {

void begin(JsonWriter& w, std::string_view type, std::int64_t unixMs) {
    w.beginObject();
    w.field("type", type);
    w.field("time", utcTimeText(unixMs));
}

void untilField(JsonWriter& w, std::int64_t untilUnixMs) {
    if (untilUnixMs != 0) w.field("until", utcTimeText(untilUnixMs));
}

// An administrator's reason comes with the space that followed the name.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// A login that passed its first checks: what came of it is the LoginResult.
bool writeFields(JsonWriter&, const events::LoginAttempt&, std::int64_t) { return false; }

// Each event's fields; false for an event a watcher is not shown.
bool writeFields(JsonWriter& w, const events::LoginResult& e, std::int64_t t) {
    if (!e.admitted) return false;
    begin(w, "login", t);
    w.integerField("id", e.id);
    w.field("name", e.name);
    w.booleanField("registered", e.registered);
    w.booleanField("admin", e.admin);
    w.field("address", dottedQuad(e.address));
    return true;
}

bool writeFields(JsonWriter& w, const events::Logout& e, std::int64_t t) {
    if (!e.loggedIn) return false;  // nobody had come online
    begin(w, "logout", t);
    w.integerField("id", e.id);
    w.field("name", e.name);
    w.field("reason", events::word(e.reason));
    return true;
}

bool writeFields(JsonWriter& w, const events::ChatLine& e, std::int64_t t) {
    if (e.muted) return false;
    begin(w, "chat", t);
    w.integerField("id", e.id);
    w.field("name", e.name);
    w.field("realm", e.realm);
    w.field("text", e.text);
    if (!e.source.empty()) w.field("source", e.source);
    return true;
}

bool writeFields(JsonWriter& w, const events::Whisper& e, std::int64_t t) {
    if (e.muted) return false;
    begin(w, "whisper", t);
    w.integerField("id", e.id);
    w.field("name", e.name);
    w.field("to", e.to);
    w.field("text", e.text);
    return true;
}

// A clan line reaches the clan only: it is watched with the whispers.
bool writeFields(JsonWriter& w, const events::ClanLine& e, std::int64_t t) {
    if (e.muted) return false;
    begin(w, "clan", t);
    w.integerField("id", e.id);
    w.field("name", e.name);
    w.field("clan", e.clan);
    w.field("text", e.text);
    return true;
}

// A player's chat command shows as what it did (a whisper, a kick, ...),
// never as its line, which may hold a whisper's text.
bool writeFields(JsonWriter&, const events::ChatCommand&, std::int64_t) { return false; }

// A refused login is no kick of a player, and a kick of one on its way out
// already is the same kick told again.
bool writeFields(JsonWriter& w, const events::Kick& e, std::int64_t t) {
    if (e.again || e.cause == "login") return false;
    begin(w, "kick", t);
    w.integerField("id", e.id);
    w.field("name", e.name);
    w.field("by", e.by.empty() ? std::string_view("server") : e.by);
    w.field("reason", e.by.empty() ? e.cause : trimmed(e.stated));
    w.field("cause", e.cause);
    return true;
}

// A ban or a mute given, and one lifted or run out: the same fields.
bool writeGiven(JsonWriter& w, const char* type, std::string_view name, std::string_view by,
                std::string_view reason, std::int64_t untilUnixMs, std::int64_t t) {
    begin(w, type, t);
    w.field("name", name);
    w.field("by", by);
    w.field("reason", trimmed(reason));
    untilField(w, untilUnixMs);
    return true;
}

bool writeLifted(JsonWriter& w, const char* type, std::string_view name, std::string_view by,
                 std::int64_t t) {
    begin(w, type, t);
    w.field("name", name);
    w.field("by", by);
    return true;
}

bool writeFields(JsonWriter& w, const events::Ban& e, std::int64_t t) {
    return writeGiven(w, "ban", e.key, e.by, e.reason, e.untilUnixMs, t);
}

bool writeFields(JsonWriter& w, const events::Unban& e, std::int64_t t) {
    return writeLifted(w, "unban", e.key, e.by, t);
}

bool writeFields(JsonWriter& w, const events::Mute& e, std::int64_t t) {
    return writeGiven(w, "mute", e.name, e.by, e.reason, e.untilUnixMs, t);
}

// Watched with the mutes, as an unban is with the bans.
bool writeFields(JsonWriter& w, const events::Unmute& e, std::int64_t t) {
    return writeLifted(w, "unmute", e.name, e.by, t);
}

bool writeFields(JsonWriter& w, const events::Medal& e, std::int64_t t) {
    begin(w, "medal", t);
    w.field("name", e.name);
    char code[5];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(e.code));
    w.field("code", code);
    w.field("text", e.text);
    return true;
}

bool writeFields(JsonWriter& w, const events::DuelResult& e, std::int64_t t) {
    begin(w, "duel", t);
    w.field("winner", e.winner);
    w.field("loser", e.loser);
    w.integerField("winner_score", e.winnerScore);
    w.integerField("loser_score", e.loserScore);
    return true;
}

bool writeFields(JsonWriter& w, const events::OperatorCommand& e, std::int64_t t) {
    begin(w, "command", t);
    w.field("source", e.source);
    w.field("line", e.line);
    return true;
}

// Told by their console lines only: a watcher has the Mute or Unmute, the
// Unban, and the console kind for the rest.
bool writeFields(JsonWriter&, const events::MuteWord&, std::int64_t) { return false; }
bool writeFields(JsonWriter&, const events::Expired&, std::int64_t) { return false; }
bool writeFields(JsonWriter&, const events::LoginLock&, std::int64_t) { return false; }
bool writeFields(JsonWriter&, const events::LoginUnlock&, std::int64_t) { return false; }
bool writeFields(JsonWriter&, const events::AdminNote&, std::int64_t) { return false; }

bool writeFields(JsonWriter& w, const events::Audit& e, std::int64_t t) {
    begin(w, "audit", t);
    w.field("server", e.server);
    w.field("who", e.who);
    w.field("role", e.role);
    w.field("channel", e.channel);
    w.field("address", e.address);
    w.field("command", e.command);
    w.field("target", e.target);
    w.field("result", e.done ? "done" : "refused");
    if (!e.done) w.field("why", e.why);
    return true;
}

bool writeFields(JsonWriter& w, const events::ConsoleLine& e, std::int64_t t) {
    if (e.line.empty() && e.lineFeed) return false;
    begin(w, "console", t);
    w.field("line", e.line);
    return true;
}

}  // namespace

std::string eventJsonLine(const events::Event& event, std::int64_t unixMs, TextEncoding encoding) {
    JsonWriter w(encoding);
    const bool shown = std::visit([&](const auto& e) { return writeFields(w, e, unixMs); }, event);
    if (!shown) return {};
    w.endObject();
    std::string line = w.take();
    line += '\n';
    return line;
}

std::string replyJsonLine(std::string_view commandLine, const std::vector<std::string>& lines,
                          TextEncoding encoding) {
    while (!commandLine.empty() && commandLine.front() == ' ') commandLine.remove_prefix(1);
    JsonWriter w(encoding);
    w.beginObject();
    w.field("type", "reply");
    w.field("command", commandLine.substr(0, commandLine.find(' ')));
    w.key("lines");
    w.beginArray();
    for (const std::string& line : lines) w.text(line);
    w.endArray();
    w.endObject();
    std::string out = w.take();
    out += '\n';
    return out;
}

std::string utcTimeText(std::int64_t unixMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{unixMs}};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> clock{t - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return buf;
}
