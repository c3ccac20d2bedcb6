// Asks the person at the terminal for a secret (korvak-admin --user's
// password): the prompt goes to standard error, the answer is read from
// standard input without being shown.
#pragma once

#include <string>

namespace platform {

// The line typed, without its line end; false at the end of the input.
bool readSecretLine(const std::string& prompt, std::string& out);

// The OS's part: stops showing what is typed where standard input is a
// terminal (false: it is none, nothing changed), and shows it again.
bool hideTyping();
void showTyping();

}  // namespace platform
