// The passes of a test server and its admin port, run while loopback line
// clients talk to the port: the pieces the admin-port tests share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/admin_port.h"
#include "support/line_client.h"
#include "support/test_server.h"

namespace support {

class AdminPortPasses {
protected:
    // Neither is used before the deriving fixture has built them.
    AdminPortPasses(TestServer& ts, AdminPort& port) : ts_(ts), port_(port) {}

    void pass() {
        ts_.tick();
        port_.poll();
    }
    // Passes (with a little real time for loopback) until pred holds.
    bool pumpUntil(const std::function<bool()>& pred, int maxMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pass();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    std::unique_ptr<LineClient> connect() {
        auto c = std::make_unique<LineClient>(port_.port());
        const std::size_t before = port_.sessionCount();
        pumpUntil([&] { return port_.sessionCount() > before; }, 1000);
        return c;
    }
    // Lines received until `count` have arrived (or the time is up).
    std::vector<std::string> receive(LineClient& c, std::size_t count) {
        std::vector<std::string> got;
        pumpUntil([&] {
            for (auto& l : c.lines()) got.push_back(l);
            return got.size() >= count;
        });
        return got;
    }
    bool closedByServer(LineClient& c) {
        return pumpUntil([&] {
            c.drain();
            return c.closed;
        });
    }

private:
    TestServer& ts_;
    AdminPort& port_;
};

}  // namespace support
