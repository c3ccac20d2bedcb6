/*
 * Splits a moderation word's argument line into target, duration and reason by walking one
 * position along it. nextWord leaves that position on the space behind the word, so the callers
 * step over it to reach the next word, while the reason is cut from it with its space. On failure
 * the readers return false with the usage line in problem, and the timed ones may already have
 * filled part of out.
 */
#include "moderation/word_arguments.h"

namespace moderation {

namespace {

// The word at `pos` (up to a space or the end); pos moves to the space.
std::string_view nextWord(std::string_view args, std::size_t& pos) {
    // pos must not lie beyond the end, or substr throws. A space right at pos gives an empty word
    // and leaves pos where it was, which is how a missing target or duration shows.
    const std::size_t end = std::min(args.find(' ', pos), args.size());
    std::string_view word = args.substr(pos, end - pos);
    pos = end;
    return word;
}

bool startsDuration(std::string_view word) {
    // "permanent" is taken as a mistyped "perm", not as the reason's start.
    return word.starts_with("perm") || (!word.empty() && word[0] >= '0' && word[0] <= '9');
}

std::string usageLine(const char* usage) { return std::string("usage: ") + usage; }

bool readTarget(std::string_view args, const char* usage, std::size_t& pos, TimedArguments& out,
                std::string& problem) {
    out.target = std::string(nextWord(args, pos));
    if (out.target.empty()) {
        problem = usageLine(usage);
        return false;
    }
    return true;
}

bool readDuration(std::string_view word, const char* usage, TimedArguments& out,
                  std::string& problem) {
    if (parseDuration(word, out.duration, problem)) return true;
    problem = usageLine(usage) + "; " + problem;
    return false;
}

}  // namespace

bool readTargetDurationReason(std::string_view args, const char* usage, TimedArguments& out,
                              std::string& problem) {
    std::size_t pos = 0;
    if (!readTarget(args, usage, pos, out, problem)) return false;
    if (pos < args.size()) ++pos;
    const std::string_view word = nextWord(args, pos);
    if (word.empty()) {
        problem = usageLine(usage) + "; " + kDurationForms;
        return false;
    }
    if (!readDuration(word, usage, out, problem)) return false;
    out.reason = std::string(args.substr(pos));
    return true;
}

bool readTargetMaybeDurationReason(std::string_view args, const char* usage,
                                   TimedArguments& out, std::string& problem) {
    std::size_t pos = 0;
    if (!readTarget(args, usage, pos, out, problem)) return false;
    out.duration = Duration{true, 0};
    // Looks ahead on a copy: in "bob spam" pos stays 3, so the reason is " spam" with its space.
    std::size_t after = pos < args.size() ? pos + 1 : pos;
    const std::string_view word = nextWord(args, after);
    if (startsDuration(word)) {
        if (!readDuration(word, usage, out, problem)) return false;
        // Only an accepted duration is consumed: in "bob 7d spam" pos goes from 3 to 6, and the
        // reason is again " spam".
        pos = after;
    }
    out.reason = std::string(args.substr(pos));
    return true;
}

bool readOneWord(std::string_view args, const char* usage, std::string& out,
                 std::string& problem) {
    if (args.empty() || args.find(' ') != std::string_view::npos) {
        problem = usageLine(usage);
        return false;
    }
    out = std::string(args);
    return true;
}

}  // namespace moderation
