// A line client of the admin port on 127.0.0.1, as nc would be. Reads never wait.
#pragma once

#include <string>
#include <vector>

#include "support/loopback_client.h"

namespace support {

class LineClient : public LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;
    // Whole lines received so far, taken.
    std::vector<std::string> lines() {
        drain();
        std::vector<std::string> out;
        std::size_t end;
        while ((end = received.find('\n')) != std::string::npos) {
            out.push_back(received.substr(0, end));
            received.erase(0, end + 1);
        }
        return out;
    }
};

}  // namespace support
