#include "support/holding_relay.h"

#include <chrono>

namespace support {

HoldingRelay::HoldingRelay(std::uint16_t target)
    : target_(target), listener_(platform::openTcpSocket()) {
    platform::bindToAddress(listener_, platform::loopbackAddress(), 0);
    platform::listenOn(listener_, 16);
    port_ = platform::boundPort(listener_);
    thread_ = std::thread([this] { run(); });
}

HoldingRelay::~HoldingRelay() {
    stop_ = true;
    thread_.join();
    for (Link& l : links_)
        if (!l.done) {
            platform::closeSocket(l.client);
            platform::closeSocket(l.server);
        }
    platform::closeSocket(listener_);
}

void HoldingRelay::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Link& l : links_) l.held = true;
}

void HoldingRelay::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Link& l : links_) l.held = false;
}

std::size_t HoldingRelay::held() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Link& l : links_)
        if (l.held) n += l.toServer.size();
    return n;
}

namespace {

// Takes what the socket has into `into`; false once it has ended.
bool receiveAll(platform::SocketHandle s, std::string& into) {
    std::uint8_t buf[16384];
    for (;;) {
        platform::IoResult r = platform::receiveBytes(s, buf, sizeof buf);
        if (r.ok && r.bytes > 0) {
            into.append(reinterpret_cast<const char*>(buf), r.bytes);
            continue;
        }
        return r.wouldBlock;
    }
}

// Sends what it can of `from`; false when the socket failed.
bool sendSome(platform::SocketHandle s, std::string& from) {
    while (!from.empty()) {
        platform::IoResult r =
            platform::sendBytes(s, reinterpret_cast<const std::uint8_t*>(from.data()), from.size());
        if (!r.ok) return r.wouldBlock;  // not connected yet, or full
        from.erase(0, r.bytes);
    }
    return true;
}

}  // namespace

void HoldingRelay::step(Link& l) {
    // What the client sends is taken in held or not: it has left the client.
    if (!l.clientEnded && !receiveAll(l.client, l.toServer)) l.clientEnded = true;
    bool ok = true;
    if (!l.connected) {
        // A socket still connecting has nothing to receive (Windows calls
        // that an error).
        int ready = platform::testReadiness(l.server, platform::Readiness::Writable);
        if (ready == 0) return;
        ok = ready > 0 && platform::pendingError(l.server) == 0;
        l.connected = ok;
    }
    ok = ok && receiveAll(l.server, l.toClient) && sendSome(l.client, l.toClient);
    if (!l.held) {
        ok = ok && sendSome(l.server, l.toServer);
        if (l.clientEnded && l.toServer.empty()) ok = false;
    }
    if (!ok) {
        platform::closeSocket(l.client);
        platform::closeSocket(l.server);
        l.done = true;
    }
}

void HoldingRelay::run() {
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::uint32_t peer = 0;
            platform::SocketHandle c = platform::acceptConnection(listener_, peer);
            if (c != platform::kInvalidSocket) {
                Link l;
                l.client = c;
                l.server = platform::openTcpSocket();
                platform::connectTo(l.server, platform::loopbackAddress(), target_);
                links_.push_back(std::move(l));
            }
            for (Link& l : links_)
                if (!l.done) step(l);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace support
