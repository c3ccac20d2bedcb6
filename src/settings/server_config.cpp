// config.cfg: seven tokens separated by white space, meaning given by
// position. Read the way a formatted text stream reads them: once one read
// fails, every later read of the same load fails too and leaves its target
// as it was, while the three lists are rebuilt from whatever list token was
// read last.
#include "settings/server_config.h"

#include <algorithm>
#include <string_view>

#include "settings/auth_settings.h"
#include "files/line_reader.h"
#include "files/load_problems.h"
#include "platform/files.h"
#include "text/decimal.h"
#include "text/hex.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The seven tokens of config.cfg, taken from the file's lines (white space
// never lies inside a token, and a line end is white space).
constexpr std::size_t kConfigTokens = 7;
// A line longer than this ends the file: no token after it is read.
constexpr std::size_t kMaxConfigLine = 1024 * 1024;

// The tokens of one load, handed out one at a time.
class TokenStream {
public:
    // With `problems`, the file is read on past the seventh token to find
    // what follows it, and its failures are noted.
    TokenStream(platform::Files& files, const std::string& path, LoadProblems* problems,
                const std::string& name)
        : problems_(problems), name_(name) {
        status_ = readLines(files, path, LineRules{kMaxConfigLine, false}, [this](const TextLine& l) {
            if (l.tooLong) {
                if (problems_)
                    problems_->add(name_, l.number, "longer than " + std::to_string(kMaxConfigLine) +
                                                        " bytes: the reading ends here");
                return false;
            }
            std::string_view text = l.text;
            std::size_t i = 0;
            for (;;) {
                while (i < text.size() && isSpace(text[i])) ++i;
                if (i == text.size()) break;
                if (tokens_.size() == kConfigTokens) {
                    if (problems_) problems_->add(name_, l.number, "more than seven tokens: the rest is ignored");
                    return false;
                }
                std::size_t start = i;
                while (i < text.size() && !isSpace(text[i])) ++i;
                tokens_.emplace_back(text.substr(start, i - start));
                lines_.push_back(l.number);
            }
            return tokens_.size() < kConfigTokens || problems_;
        });
    }

    const platform::FileStatus& status() const { return status_; }

    // The next token; false (and the stream failed for good) when there is
    // none.
    bool next(std::string& token) {
        if (failed_) return false;
        if (next_ == tokens_.size()) {
            note(0, "has " + std::to_string(tokens_.size()) + " of its seven tokens: " +
                        kTokenNames[next_] + " and those after it are not read");
            return fail();
        }
        token = std::move(tokens_[next_++]);
        return true;
    }

    bool readString(std::string& target) { return next(target); }

    // The token just read, given its due: the read fails for good.
    bool refuse(const std::string& why) {
        note(lines_[next_ - 1], std::string("token ") + std::to_string(next_) + " (" +
                                    kTokenNames[next_ - 1] + ") " + why + ": it and the tokens after it are not read");
        return fail();
    }
    // Line of the token read last.
    std::size_t lastLine() const { return next_ == 0 ? 0 : lines_[next_ - 1]; }

    // Optional sign, decimal digits, within the int32 range.
    bool readInt(std::int32_t& target) {
        std::string t;
        if (!next(t)) return false;
        std::string_view number = t;
        // A + is taken as a - is, but only before a digit.
        if (number.starts_with('+')) {
            number.remove_prefix(1);
            if (number.starts_with('-')) return refuse("is not a whole number");
        }
        switch (readDecimal(number, target)) {
        case DecimalRead::ok: return true;
        case DecimalRead::notANumber: return refuse("is not a whole number");
        case DecimalRead::outOfRange: return refuse("is outside the range of a 32-bit number");
        }
        return false;
    }

    // Hexadecimal digits of either case, with or without 0x, within 32 bits.
    bool readHex(std::uint32_t& target) {
        std::string t;
        if (!next(t)) return false;
        std::size_t i = 0;
        if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) i = 2;
        if (i == t.size()) return refuse("is not a hexadecimal number");
        std::uint64_t v = 0;
        for (; i < t.size(); ++i) {
            const int d = hexDigit(t[i]);
            if (d < 0) return refuse("is not a hexadecimal number");
            v = v * 16 + static_cast<std::uint64_t>(d);
            if (v > 0xFFFFFFFFull) return refuse("is more than 32 bits");
        }
        target = static_cast<std::uint32_t>(v);
        return true;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    void note(std::size_t line, std::string what) {
        if (problems_ && status_.ok()) problems_->add(name_, line, std::move(what));
    }

    static constexpr const char* kTokenNames[kConfigTokens] = {
        "the lowest client version", "the main variant", "the administrators' names",
        "the name characters", "their canonical forms", "the filter words",
        "the filter replacements"};

    LoadProblems* problems_;
    std::string name_;
    platform::FileStatus status_;
    std::vector<std::string> tokens_;
    std::vector<std::size_t> lines_;  // of each token
    std::size_t next_ = 0;
    bool failed_ = false;
};

}  // namespace

std::vector<std::string> splitList(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (separator.empty()) return {text};
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(separator, pos);
        if (hit == std::string::npos) {
            parts.push_back(text.substr(pos));
            return parts;
        }
        parts.push_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
}

void ServerConfig::load() { load(platform::systemFiles(), ""); }

void ServerConfig::load(platform::Files& files, const std::string& dir, LoadProblems* problems) {
    TokenStream in(files, platform::pathIn(dir, path), problems, path);
    if (problems && !in.status().ok())
        problems->add(path, 0, "cannot be read (" + in.status().error +
                                   "): no setting is read, and no player name is admitted");
    in.readInt(minClientVersion);
    in.readHex(mainVariant);
    // The key never comes from config.cfg; each load takes it again from
    // the settings read at start, so a reload cannot lose it.
    useAuthSettings(auth);
    std::string list;
    in.readString(list);
    adminNames = splitList(list, ",");
    in.readString(nameChars);
    in.readString(nameCharsTo);
    const std::size_t pairedAt = in.lastLine();
    in.readString(list);
    filterWords = splitList(list, ",");
    in.readString(list);
    filterReplacements = splitList(list, ",");
    if (problems && in.status().ok() && nameChars.size() != nameCharsTo.size())
        problems->add(path, pairedAt,
                      "the name characters are " + std::to_string(nameChars.size()) +
                          " and their canonical forms " + std::to_string(nameCharsTo.size()) +
                          ": they are paired by position, and a character without a pair stays as it is");
}

NameProblem ServerConfig::nameProblem(std::string_view name) const {
    if (name.empty()) return NameProblem::empty;
    if (name.size() > kMaxNameBytes) return NameProblem::tooLong;
    for (char c : name)
        if (nameChars.find(c) == std::string::npos) return NameProblem::character;
    return NameProblem::none;
}

std::string ServerConfig::translate(const std::string& name) const {
    std::string out = name;
    // Not stopping at the first match is deliberate: a replacement that is
    // itself in nameChars further on is replaced again. A character of
    // nameChars past the end of nameCharsTo has no canonical form and stays.
    const std::size_t mapped = std::min(nameChars.size(), nameCharsTo.size());
    for (char& c : out)
        for (std::size_t j = 0; j < mapped; ++j)
            if (c == nameChars[j]) c = nameCharsTo[j];
    return out;
}

void ServerConfig::useAuthSettings(const AuthSettings* settings) {
    auth = settings;
    if (auth && auth->valid) {
        authKey = auth->authKey;
        authKeyValid = true;
    } else {
        authKey.fill(0);
        authKeyValid = false;
    }
}
