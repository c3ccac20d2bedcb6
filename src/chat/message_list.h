// The announcement lines, read from msglist.txt at start and every 5 minutes.
#pragma once

#include <string>
#include <vector>

namespace platform {
class Console;
class CrtRandom;
}

class MessageList {
public:
    explicit MessageList(std::string file = "msglist.txt") : fileName(std::move(file)) {}

    void load(platform::Console& console);
    // A copy of a random line; empty when the list is.
    std::string randomLine(platform::CrtRandom& random) const;

    std::vector<std::string> lines;
    std::string fileName;
};
