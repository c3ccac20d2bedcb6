/*
 * Turns the in-memory records into text and back, and leaves reading and writing the file to
 * file_. Saving, at once or through beginSave and saveFinished, first builds the whole text with
 * recordFileText. Loading hands file_ a callback around readRecordLine, which checks one line at a
 * time and files its record under the key keyOf gives.
 */
#include "store/record_file.h"

#include <cstdint>

#include "files/field_escape.h"
#include "text/decimal.h"
#include "text/hex.h"

namespace {

// Every one of the 65536 medal codes takes 5 bytes: a record holding all of
// them still fits.
constexpr std::size_t kMaxRecordLineBytes = 512 * 1024;

// At most 10 digits, after an optional '-'.
bool parseKills(std::string_view text, std::int32_t& out) {
    // The limit counts padding zeros too: 00000000007 has 11 digits and is refused, though
    // parseDecimal alone would read 7.
    const std::size_t digits = text.size() - (text.starts_with('-') ? 1 : 0);
    return digits <= 10 && parseDecimal(text, out);
}

bool parseMedals(std::string_view text, std::set<std::uint16_t>& out) {
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // For the last code comma is npos, and substr cuts the huge count down to what is left. A
        // trailing comma leaves an empty code, which the length check refuses.
        std::string_view code = text.substr(start, comma - start);
        if (code.size() != 4) return false;
        unsigned v = 0;
        for (char c : code) {
            int d = hexDigit(c);
            if (d < 0) return false;
            // 01AF goes 0, 1, 1A, 1AF; four digits never pass 16 bits, so the cast below loses
            // nothing.
            v = v << 4 | static_cast<unsigned>(d);
        }
        out.insert(static_cast<std::uint16_t>(v));
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

RecordFile::RecordFile(platform::Files& files, platform::Console& console, std::string name,
                       std::string path, journal::Journal* journal)
    : file_(files, console, std::move(name), std::move(path), kMaxRecordLineBytes, journal) {}

std::string recordFileText(const RecordList& list) {
    std::string out;
    out.reserve(list.size() * 32);
    for (const auto& [name, record] : list) {
        appendEscaped(out, name);
        out += '\t';
        out += std::to_string(record.totalKills);
        out += '\t';
        bool first = true;
        for (std::uint16_t code : record.earnedMedals) {  // a set: ascending
            if (!first) out += ',';
            first = false;
            appendHexByte(out, static_cast<unsigned char>(code >> 8), HexCase::upper);
            appendHexByte(out, static_cast<unsigned char>(code), HexCase::upper);
        }
        out += '\n';
    }
    return out;
}

std::string readRecordLine(std::string_view line, RecordList& list, const KeyOf& keyOf) {
    std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) return "no kill total";
    std::size_t tab2 = line.find('\t', tab1 + 1);
    std::string_view kills = line.substr(tab1 + 1, tab2 == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : tab2 - tab1 - 1);
    // A line without a second tab is taken as a player with no medals.
    std::string_view medals =
        tab2 == std::string_view::npos ? std::string_view() : line.substr(tab2 + 1);
    PlayerRecord record;
    if (!parseKills(kills, record.totalKills)) return "kill total is not a number";
    if (!parseMedals(medals, record.earnedMedals))
        return "a medal code is not four hexadecimal digits";
    std::string name = unescapeField(line.substr(0, tab1));
    if (name.empty()) return "no name";
    // Reached only once the whole line has passed, so a refused line leaves the list untouched.
    list[keyOf(name)] = std::move(record);
    return "";
}

bool RecordFile::load(RecordList& list, const KeyOf& keyOf) {
    list.clear();
    bool ok = file_.load([&](std::string_view line) { return readRecordLine(line, list, keyOf); });
    // Lines read before the failure may have filed records already.
    if (!ok) list.clear();
    return ok;
}

bool RecordFile::save(const RecordList& list, std::string& error) {
    return file_.save(recordFileText(list), error);
}

// The text is built from the list as it is at this call; later changes need another save.
void RecordFile::beginSave(const RecordList& list) { file_.begin(recordFileText(list)); }

bool RecordFile::saveFinished(platform::Wait wait, bool& ok, std::string& error) {
    return file_.poll(wait, ok, error);
}
