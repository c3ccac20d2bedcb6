// A TCP client of a test's listener on 127.0.0.1 that never waits on a
// read: what has arrived is taken by drain(), and the server's close noted.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/net.h"

namespace support {

class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port) : socket_(platform::openTcpSocket()) {
        if (!platform::connectTo(socket_, platform::loopbackAddress(), port)) closed = true;
    }
    ~LoopbackClient() { platform::closeSocket(socket_); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // All of bytes, unless the connection fails or 5 s pass.
    void send(const std::string& bytes) {
        std::size_t off = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (off < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            auto r = platform::sendBytes(socket_, reinterpret_cast<const std::uint8_t*>(bytes.data()) + off,
                                         bytes.size() - off);
            if (r.ok) off += r.bytes;
            else if (!r.wouldBlock) return;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void drain() {
        std::uint8_t buf[65536];
        for (;;) {
            auto r = platform::receiveBytes(socket_, buf, sizeof buf);
            if (r.ok && r.bytes > 0) {
                received.append(reinterpret_cast<const char*>(buf), r.bytes);
                continue;
            }
            if (!r.wouldBlock) closed = true;  // 0 bytes (an orderly end) or an error
            return;
        }
    }

    std::string received;
    bool closed = false;

private:
    platform::SocketHandle socket_;
};

}  // namespace support
