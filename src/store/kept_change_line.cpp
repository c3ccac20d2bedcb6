/*
 * Turns a store change into a list of text fields and back. changeLine, resendLine and writerLine
 * write; readKeptLine reads their lines, takes off a leading word and number where there is one,
 * and leaves the rest to readChangeLine. That rest is the kind's word, the key and the kind's own
 * values, so appendChange and readChangeLine must agree on the position of each field. The readers
 * answer Unusable for missing or bad fields and UnknownKind for a word that is not in the table.
 */
#include "store/kept_change_line.h"

#include <iterator>
#include <limits>

#include "store/ban_entry.h"

namespace journal {
namespace {

using Kind = store::StoreChange::Kind;

struct KindWord {
    Kind kind;
    const char* word;
};
// One table serves both directions, so a word that is written also reads back. The account kinds
// have no row.
constexpr KindWord kWords[] = {{Kind::Ban, "ban"},
                               {Kind::Unban, "unban"},
                               {Kind::Kills, "kills"},
                               {Kind::Medal, "medal"},
                               {Kind::Record, "record"}};

// The set is sorted and holds no code twice: 17 and 3 give "3,17". An empty set gives "", which
// readMedals takes as no medals.
std::string medalList(const std::set<std::uint16_t>& codes) {
    std::string out;
    for (std::uint16_t code : codes) {
        if (!out.empty()) out += ',';
        out += std::to_string(code);
    }
    return out;
}

bool readMedals(const std::string& text, std::set<std::uint16_t>& out) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t comma = text.find(',', at);
        std::uint64_t code = 0;
        // At the last code comma is npos and the length is huge, which substr cuts to the end of
        // the text. The upper limit keeps the cast below from wrapping: 65536 would become 0.
        if (!readNumber(std::string_view(text).substr(at, comma - at), code) || code > 0xFFFF)
            return false;
        out.insert(static_cast<std::uint16_t>(code));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

// The upper bound lets readChangeLine narrow a record's total to int32 without loss.
bool readKills(const std::string& text, std::int64_t& out) {
    return readSigned(text, out) && out >= 0 && out <= std::numeric_limits<std::int32_t>::max();
}

constexpr const char* kQueuedWord = "queued";
constexpr const char* kResendWord = "resend";
constexpr const char* kWriterWord = "writer";

void appendChange(Fields& f, const store::StoreChange& change) {
    const char* word = "";
    for (const KindWord& k : kWords)
        if (k.kind == change.kind) word = k.word;
    f.push_back(word);
    f.push_back(change.key);
    switch (change.kind) {
        case Kind::Ban:
            f.push_back(change.ban.reason);
            f.push_back(std::to_string(change.ban.createdUnixMs));
            f.push_back(change.ban.by);
            f.push_back(std::to_string(change.ban.untilUnixMs));
            break;
        case Kind::Unban: f.push_back(change.ban.by); break;
        case Kind::Kills:
        case Kind::Medal: f.push_back(std::to_string(change.value)); break;
        case Kind::Record:
            f.push_back(std::to_string(change.record.totalKills));
            f.push_back(medalList(change.record.earnedMedals));
            break;
        // Accounts are never journaled (the database and the account cache
        // keep them); their line would be an unknown word.
        case Kind::SetAccount:
        case Kind::AddAccount:
        case Kind::RemoveAccount: break;
    }
}

Fields numbered(const char* word, const store::StoreChange& change) {
    Fields f{word, std::to_string(change.seq)};
    appendChange(f, change);
    return f;
}

}  // namespace

// A numbered change keeps its number: 3 kills for bob with seq 7 give the fields queued, 7, kills,
// bob, 3. With seq 0 the line starts at kills.
Fields changeLine(const store::StoreChange& change) {
    if (change.seq) return numbered(kQueuedWord, change);
    Fields f;
    appendChange(f, change);
    return f;
}

Fields resendLine(const store::StoreChange& change) { return numbered(kResendWord, change); }

Fields writerLine(std::int64_t writer, std::uint64_t lastSeq) {
    return {kWriterWord, std::to_string(writer), std::to_string(lastSeq)};
}

// `f` must hold at least one field, since the first is read before any size check.
Applied readKeptLine(const Fields& f, KeptLine& line) {
    line = KeptLine();
    if (f[0] == kWriterWord) {
        line.what = KeptLine::What::Writer;
        return f.size() >= 3 && readSigned(f[1], line.writer) && line.writer > 0 &&
                       readNumber(f[2], line.lastSeq)
                   ? Applied::Yes
                   : Applied::Unusable;
    }
    const bool queued = f[0] == kQueuedWord, resend = f[0] == kResendWord;
    // With neither word in front, the line is an unnumbered change and starts with its kind.
    if (!queued && !resend) return readChangeLine(f, line.change);
    line.what = resend ? KeptLine::What::Resend : KeptLine::What::Change;
    std::uint64_t seq = 0;
    // Change numbers start at 1, and 0 marks a change without one, so a queued or resend line
    // cannot carry 0.
    if (f.size() < 3 || !readNumber(f[1], seq) || seq == 0) return Applied::Unusable;
    Applied a = readChangeLine(std::span<const std::string>(f).subspan(2), line.change);
    // Only this server's own kinds are queued for a database.
    if (a == Applied::Yes && line.change.kind == store::StoreChange::Kind::Record)
        return Applied::Unusable;
    // Set after the call, because readChangeLine replaces the whole change and would wipe a number
    // stored earlier.
    line.change.seq = seq;
    return a;
}

Applied readChangeLine(std::span<const std::string> f, store::StoreChange& change) {
    if (f.empty()) return Applied::Unusable;
    const KindWord* kind = nullptr;
    for (const KindWord& k : kWords)
        if (f[0] == k.word) kind = &k;
    // Tested before the key, so a line of a kind not known here is told apart from a damaged line
    // of a known kind.
    if (!kind) return Applied::UnknownKind;
    if (f.size() < 2 || f[1].empty()) return Applied::Unusable;
    const std::string& key = f[1];
    switch (kind->kind) {
        case Kind::Ban: {
            store::BanEntry ban;
            // Word, key, reason, created, by and until make six fields; further ones are ignored.
            // `change` is assigned only after the checks, so a refused line leaves it as it was.
            if (f.size() < 6 || !readSigned(f[3], ban.createdUnixMs) ||
                !readSigned(f[5], ban.untilUnixMs))
                return Applied::Unusable;
            ban.reason = f[2];
            ban.by = f[4];
            change = store::StoreChange::banned(key, std::move(ban));
            return Applied::Yes;
        }
        case Kind::Unban:
            // The name of who lifted the ban may be absent; the line still counts, with "" for
            // unknown.
            change = store::StoreChange::unbanned(key, f.size() > 2 ? f[2] : std::string());
            return Applied::Yes;
        case Kind::Kills: {
            std::int64_t n = 0;
            if (f.size() < 3 || !readKills(f[2], n)) return Applied::Unusable;
            change = store::StoreChange::kills(key, n);
            return Applied::Yes;
        }
        case Kind::Medal: {
            std::uint64_t code = 0;
            if (f.size() < 3 || !readNumber(f[2], code) || code > 0xFFFF) return Applied::Unusable;
            change = store::StoreChange::medal(key, static_cast<std::uint16_t>(code));
            return Applied::Yes;
        }
        case Kind::Record: {
            PlayerRecord record;
            std::int64_t kills = 0;
            if (f.size() < 4 || !readKills(f[2], kills) || !readMedals(f[3], record.earnedMedals))
                return Applied::Unusable;
            record.totalKills = static_cast<std::int32_t>(kills);
            change = store::StoreChange::wholeRecord(key, std::move(record));
            return Applied::Yes;
        }
        case Kind::SetAccount:
        case Kind::AddAccount:
        case Kind::RemoveAccount: break;  // no word reads as one
    }
    return Applied::Unusable;
}

}  // namespace journal
