/*
 * Keeps the ban list in a text file, turning entries into lines and back, while a DataFile does
 * the reading and replacing. Entries hold milliseconds and lines hold seconds, so both directions
 * convert. After beginSave, saveFinished is called until it returns true.
 */
#include "store/ban_file.h"

#include "store/ban_line.h"

namespace {

// Far beyond any key or reason the server makes; the bound keeps a stray
// binary file from holding much memory per line.
constexpr std::size_t kMaxBanLineBytes = 64 * 1024;

}  // namespace

BanFile::BanFile(platform::Files& files, platform::Console& console, std::string name,
                 std::string path, journal::Journal* journal)
    : file_(files, console, std::move(name), std::move(path), kMaxBanLineBytes, journal) {}

std::string banFileText(const BanList& list) {
    std::string out;
    // Only whole seconds are kept: 1999 ms is written as 1 and comes back as 1000.
    for (const auto& [key, ban] : list)
        appendBanLine(out, BanLine{key, ban.reason, ban.createdUnixMs / 1000, ban.by,
                                   ban.untilUnixMs / 1000});
    return out;
}

std::string readBanLine(std::string_view line, BanList& list, const KeyOf& keyOf) {
    BanLine read;
    std::string problem = parseBanLine(line, read);
    if (!problem.empty()) return problem;
    std::string filed = keyOf(read.key);
    store::BanEntry& ban = list[filed];
    // An entry already there is reset first, so of two lines filed under one key the later
    // replaces the earlier whole.
    ban = store::BanEntry{};
    ban.reason = std::move(read.reason);
    ban.keyKind = store::banKeyKind(filed);
    ban.createdUnixMs = read.created * 1000;
    ban.by = std::move(read.by);
    ban.untilUnixMs = read.until * 1000;
    return "";
}

bool BanFile::load(BanList& list, const KeyOf& keyOf) {
    list.clear();
    bool ok = file_.load([&](std::string_view line) { return readBanLine(line, list, keyOf); });
    // Lines taken in before the failure are dropped, so false comes with an empty list.
    if (!ok) list.clear();
    return ok;
}

bool BanFile::save(const BanList& list, std::string& error) {
    return file_.save(banFileText(list), error);
}

void BanFile::beginSave(const BanList& list) { file_.begin(banFileText(list)); }

bool BanFile::saveFinished(platform::Wait wait, bool& ok, std::string& error) {
    return file_.poll(wait, ok, error);
}
