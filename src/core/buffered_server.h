// The TCP layer under the game server: owns the listener and the clients,
// moves bytes between sockets and each client's two buffers without ever
// waiting, and tells the derived server about new, live and ended
// connections. It knows nothing of frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffered_socket.h"
#include "platform/net.h"

constexpr std::uint16_t SERVER_PORT = 25252;
constexpr int kListenBacklog = 5;
// One send or recv moves at most this much.
constexpr std::size_t IO_CHUNK = 16384;
// A client that stops reading may not make us hold more than this for it.
constexpr std::size_t kMaxOutputBytes = 4u * 1024 * 1024;
// Received bytes that do not yet form a frame (at most one 64 KiB frame is
// legitimate); more means a hostile or broken sender.
constexpr std::size_t kMaxInputBytes = 1u * 1024 * 1024;
// One fast sender may not keep the receive loop busy for ever.
constexpr std::size_t kMaxReceivePerPass = 256u * 1024;

template <typename TContext, typename TSocket>
class TBufferedServer {
public:
    explicit TBufferedServer(std::uint16_t port = SERVER_PORT) {
        platform::startNetworking();  // result ignored, as the failure shows below
        listenSocket = platform::openTcpSocket();
        if (listenSocket == platform::kInvalidSocket) {
            listenError = platform::lastSocketError();
            return;
        }
        if (!platform::setAddressReuse(listenSocket) ||
            !platform::bindAnyAddress(listenSocket, port) ||
            !platform::listenOn(listenSocket, kListenBacklog)) {
            listenError = platform::lastSocketError();
            platform::closeSocket(listenSocket);
            listenSocket = platform::kInvalidSocket;
            return;
        }
        listenPort = platform::boundPort(listenSocket);
    }

    virtual ~TBufferedServer() {
        // The derived server is gone by now, so onDisconnect is not called.
        for (auto& c : clients) platform::closeSocket(c->socket);
        platform::closeSocket(listenSocket);
    }

    TBufferedServer(const TBufferedServer&) = delete;
    TBufferedServer& operator=(const TBufferedServer&) = delete;

    // One pass over the network: accept, transfer (dropping ended
    // connections), then give every client its processing turn.
    void poll() {
        acceptPending();
        for (std::size_t i = 0; i < clients.size();) {
            TContext& c = *clients[i];
            transfer(c);
            if (c.error != CLOSE_OPEN) {
                onDisconnect(c);
                platform::closeSocket(c.socket);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        const std::size_t n = clients.size();
        for (std::size_t i = 0; i < n; ++i) processClient(*clients[i]);
    }

    // One cycle of sending and receiving for one connection. All four steps
    // run; a later one overwrites an error written by an earlier one.
    void transfer(TContext& c) {
        sendLoop(c);
        receiveLoop(c);
        if (platform::testReadiness(c.socket, platform::Readiness::Exceptional) != 0)
            c.error = CLOSE_EXCEPTION;
        if (c.outBuffer.empty() && c.closing) c.error = CLOSE_AFTER_FLUSH;
        if (c.outBuffer.size() > kMaxOutputBytes) c.error = CLOSE_OUTPUT_LIMIT;
        if (c.inBuffer.size() - c.inConsumed > kMaxInputBytes) c.error = CLOSE_INPUT_LIMIT;
    }

    platform::SocketHandle listenSocket = platform::kInvalidSocket;
    std::vector<std::unique_ptr<TContext>> clients;  // in order of acceptance; owned
    // Set when the listener could not be set up (OS error code), else 0.
    int listenError = 0;
    // The port actually listened on (differs from the request for port 0).
    std::uint16_t listenPort = 0;

protected:
    virtual void onAccept(TContext& client) = 0;
    virtual void processClient(TContext& client) = 0;
    virtual void onDisconnect(TContext& client) = 0;

private:
    void acceptPending() {
        if (listenSocket == platform::kInvalidSocket) return;
        for (;;) {
            if (platform::testReadiness(listenSocket, platform::Readiness::Readable) == 0) return;
            std::uint32_t peer = 0;
            platform::SocketHandle s = platform::acceptConnection(listenSocket, peer);
            if (s == platform::kInvalidSocket) return;
            auto c = std::make_unique<TContext>();
            c->socket = s;
            c->peerAddress = peer;
            clients.push_back(std::move(c));
            onAccept(*clients.back());
        }
    }

    void sendLoop(TContext& c) {
        // Sent bytes are dropped from the front once, after the loop, so a
        // large backlog is not moved for every chunk.
        std::size_t sent = 0;
        while (sent < c.outBuffer.size()) {
            if (platform::testReadiness(c.socket, platform::Readiness::Writable) == 0) break;
            std::size_t left = c.outBuffer.size() - sent;
            std::size_t n = left < IO_CHUNK ? left : IO_CHUNK;
            platform::IoResult r = platform::sendBytes(c.socket, c.outBuffer.data() + sent, n);
            if (r.wouldBlock) break;
            if (!r.ok) {
                c.error = r.error ? r.error : CLOSE_EXCEPTION;
                break;
            }
            sent += r.bytes;
            if (r.bytes != n) break;
        }
        c.outBuffer.erase(c.outBuffer.begin(),
                          c.outBuffer.begin() + static_cast<std::ptrdiff_t>(sent));
    }

    void receiveLoop(TContext& c) {
        std::size_t taken = 0;
        while (taken < kMaxReceivePerPass) {
            if (platform::testReadiness(c.socket, platform::Readiness::Readable) == 0) return;
            platform::IoResult r = platform::receiveBytes(c.socket, scratch_, IO_CHUNK);
            if (r.wouldBlock) return;
            if (!r.ok) {
                c.error = r.error ? r.error : CLOSE_EXCEPTION;
                return;
            }
            if (r.bytes == 0) {
                c.error = CLOSE_PEER_CLOSED;
                return;
            }
            c.inBuffer.insert(c.inBuffer.end(), scratch_, scratch_ + r.bytes);
            taken += r.bytes;
            if (r.bytes != IO_CHUNK) return;
        }
    }

    std::uint8_t scratch_[IO_CHUNK];  // receive area, reused for every call
};
