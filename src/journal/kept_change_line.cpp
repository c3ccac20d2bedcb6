/*
 * Translates a store change to journal fields and back through one table of words and kinds. Both
 * directions switch on the kind, so a field added to one must be added at the same place in the
 * other. Reading checks the word first, then the key, then the kind's own value, and its answer
 * tells an unknown word from a known one with bad fields.
 */
#include "journal/kept_change_line.h"

#include <limits>

namespace journal {
namespace {

using Kind = store::StoreChange::Kind;

// Paired by index with kKinds: a new kind needs its entry at the same place in both.
constexpr const char* kWords[] = {"ban", "unban", "kills", "medal"};
constexpr Kind kKinds[] = {Kind::Ban, Kind::Unban, Kind::Kills, Kind::Medal};

const char* wordOf(Kind kind) {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i] == kind) return kWords[i];
    return "";
}

}  // namespace

Fields changeLine(const store::StoreChange& change) {
    Fields f{wordOf(change.kind), change.key};
    switch (change.kind) {
        case Kind::Ban: f.push_back(change.reason); break;
        case Kind::Unban: break;
        case Kind::Kills:
        case Kind::Medal: f.push_back(std::to_string(change.value)); break;
    }
    return f;
}

Applied readChangeLine(const Fields& f, store::StoreChange& change) {
    // The fields must not be empty, which readLine ensures when it succeeds.
    std::size_t kind = 0;
    while (kind < std::size(kWords) && f[0] != kWords[kind]) ++kind;
    if (kind == std::size(kWords)) return Applied::UnknownKind;
    // From here an Unusable answer leaves the caller's change reset or partly filled.
    change = store::StoreChange{};
    change.kind = kKinds[kind];
    if (f.size() < 2 || f[1].empty()) return Applied::Unusable;
    change.key = f[1];
    switch (change.kind) {
        case Kind::Ban:
            if (f.size() < 3) return Applied::Unusable;
            change.reason = f[2];
            break;
        case Kind::Unban: break;
        case Kind::Kills:
            // 0 to 2147483647 is taken; 2147483648 fits the 64-bit value but is Unusable.
            if (f.size() < 3 || !readSigned(f[2], change.value) || change.value < 0 ||
                change.value > std::numeric_limits<std::int32_t>::max())
                return Applied::Unusable;
            break;
        case Kind::Medal: {
            std::uint64_t code = 0;
            if (f.size() < 3 || !readNumber(f[2], code) || code > 0xFFFF) return Applied::Unusable;
            change.value = static_cast<std::int64_t>(code);
            break;
        }
    }
    return Applied::Yes;
}

}  // namespace journal
