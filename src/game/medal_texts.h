// medals.cfg: pairs of lines, a medal's code (two characters, low byte
// first) and then its text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class LoadProblems;
namespace platform { class Files; }

using MedalTexts = std::map<std::uint16_t, std::string>;  // code -> text

// Adds the file's pairs to `medals` (a code given again takes the later
// text). A line over the bound, or one the file ends in without a line
// feed, ends the reading. With `problems`, every line it does not use as
// it stands is noted, `name` naming the file.
void readMedalTexts(platform::Files& files, const std::string& path, MedalTexts& medals,
                    LoadProblems* problems = nullptr, const std::string& name = "medals.cfg");
