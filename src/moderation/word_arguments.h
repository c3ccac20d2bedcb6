// The arguments of the moderation words, read apart from what they do:
// a target word, a duration (required or optional) and the reason, the
// rest of the line. A reason keeps the space in front of it, as the ban
// word has always kept it, so "You are banned:" and the reason read as one
// line; "" when none was given.
#pragma once

#include <string>
#include <string_view>

#include "moderation/duration.h"

namespace moderation {

struct TimedArguments {
    std::string target;   // the first word: an id, a name, an address
    Duration duration;    // permanent when optional and not given
    std::string reason;   // " the rest", or ""
};

// "TARGET DURATION [REASON]". False with `problem` saying what is
// expected: `usage` is the word's own form ("tempban ID|NAME DURATION
// [REASON]").
bool readTargetDurationReason(std::string_view args, const char* usage, TimedArguments& out,
                              std::string& problem);
// "TARGET [DURATION] [REASON]": a second word that begins with a digit or
// with "perm" is the duration and must be a valid one; any other word
// starts the reason.
bool readTargetMaybeDurationReason(std::string_view args, const char* usage,
                                   TimedArguments& out, std::string& problem);
// Exactly one word, for unmute and unlock.
bool readOneWord(std::string_view args, const char* usage, std::string& out,
                 std::string& problem);

}  // namespace moderation
