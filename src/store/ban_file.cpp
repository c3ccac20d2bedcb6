#include "store/ban_file.h"

#include "store/field_escape.h"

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
    for (const auto& [key, ban] : list) {
        appendEscaped(out, key);
        out += '\t';
        appendEscaped(out, ban.reason);
        out += '\n';
    }
    return out;
}

void readBanLine(std::string_view line, BanList& list, const KeyOf& keyOf) {
    // Without a tab the whole line is the key and the reason is empty.
    std::size_t tab = line.find('\t');
    std::string key = unescapeField(line.substr(0, tab));
    std::string reason = tab == std::string_view::npos ? "" : unescapeField(line.substr(tab + 1));
    // The line holds only the reason: when and by whom are unknown, and
    // the ban is for ever.
    std::string filed = keyOf(key);
    store::BanEntry& ban = list[filed];
    ban = store::BanEntry{};
    ban.reason = std::move(reason);
    ban.keyKind = store::banKeyKind(filed);
}

bool BanFile::load(BanList& list, const KeyOf& keyOf) {
    list.clear();
    bool ok = file_.load([&](std::string_view line) {
        readBanLine(line, list, keyOf);
        return std::string();
    });
    if (!ok) list.clear();
    return ok;
}

bool BanFile::save(const BanList& list, std::string& error) {
    return file_.save(banFileText(list), error);
}

void BanFile::beginSave(const BanList& list) { file_.begin(banFileText(list)); }

bool BanFile::saveFinished(bool wait, bool& ok, std::string& error) {
    return file_.poll(wait, ok, error);
}
