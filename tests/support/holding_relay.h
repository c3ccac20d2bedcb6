// A relay on 127.0.0.1 in front of a test's server port: bytes pass both
// ways, except that hold() keeps back what the connections open at that
// moment send, and their ends, until release(); connections made meanwhile
// pass at once. So a link cut in the middle of a write, whose held segments
// reach the server after a new connection has got through.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace support {

class HoldingRelay {
public:
    explicit HoldingRelay(std::uint16_t target);
    ~HoldingRelay();
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    void hold();
    void release();
    // Bytes held back just now.
    std::size_t held();

private:
    struct Link {
        platform::SocketHandle client, server;
        std::string toServer, toClient;
        bool connected = false;  // the server socket's connection is made
        bool clientEnded = false;
        bool held = false;
        bool done = false;
    };
    void run();
    void step(Link& link);

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    platform::SocketHandle listener_;
    std::mutex mutex_;
    std::vector<Link> links_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace support
