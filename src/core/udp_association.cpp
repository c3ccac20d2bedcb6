// The UDP side of the server: it only listens, to learn under which port
// each client's game traffic is seen from outside. The server never sends
// UDP.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/korvak_server.h"
#include "net/packet_reader.h"
#include "net/udp_socket.h"
#include "platform/console.h"

namespace {

// A datagram is received into a buffer this large; a longer one fails.
constexpr std::size_t kDatagramBuffer = 1600;
// Datagrams handled in one tick at most. Far more than a socket's receive
// queue holds, so everything waiting at the start of a tick is handled; it
// only keeps a flood of datagrams from holding the loop in this step.
constexpr int kMaxDatagramsPerTick = 4096;

struct Datagram {
    std::vector<std::uint8_t> bytes;  // empty after a failed receive
    std::uint32_t sourceAddress = 0;  // IPv4, network order
    std::uint16_t sourcePort = 0;     // host order
};

// One non-waiting receive; nothing when no datagram is waiting (or the
// readiness test fails, as it does on a socket that was never opened).
std::optional<Datagram> receiveDatagram(platform::SocketHandle udpSocket) {
    if (platform::testReadiness(udpSocket, platform::Readiness::Readable) <= 0) return std::nullopt;
    std::uint8_t buffer[kDatagramBuffer];
    Datagram d;
    platform::IoResult r =
        platform::receiveDatagram(udpSocket, buffer, sizeof buffer, d.sourceAddress, d.sourcePort);
    if (r.ok) d.bytes.assign(buffer, buffer + r.bytes);
    return d;
}

}  // namespace

platform::SocketHandle openUdpAssociationSocket(std::uint16_t port, platform::Console& console) {
    platform::SocketHandle s = platform::openUdpSocket();
    if (s != platform::kInvalidSocket && platform::bindAnyAddress(s, port)) return s;
    // Without this line an operator whose port is taken would see players
    // who never learn each other's UDP ports and no hint why.
    int error = platform::lastSocketError();
    platform::closeSocket(s);
    console.write("Cannot bind UDP port " + std::to_string(port) + ": " +
                  platform::socketErrorText(error) + "\n");
    return platform::kInvalidSocket;
}

// "KRVK", int32 id, int32 key. The id is public (every player in the room
// sees it in the player list), so the datagram must also come from the
// address of the client's own TCP connection: otherwise anyone who guessed
// the key could redirect where the others send that client's game traffic.
void KorvakServer::associateUdp() {
    for (int handled = 0; handled < kMaxDatagramsPerTick; ++handled) {
        std::optional<Datagram> d = receiveDatagram(udpSocket);
        if (!d) return;
        PacketReader reader(d->bytes.data(), d->bytes.size());
        char magic[4];
        for (char& m : magic) m = static_cast<char>(reader.readByte());
        if (d->bytes.size() < 4 || std::memcmp(magic, "KRVK", 4) != 0) continue;
        std::int32_t id = reader.readInt();
        std::int32_t key = reader.readInt();
        auto [first, last] = clientsById.equal_range(id);
        for (auto it = first; it != last; ++it) {
            Client* c = it->second;
            if (!c->udpAssociated && c->key == key && c->peerAddress == d->sourceAddress) {
                c->udpPort = d->sourcePort;
                c->udpAssociated = true;
                listCache.touch(*c);  // the port is listed
            }
        }
    }
}

void KorvakServer::indexClientId(Client& client) { clientsById.emplace(client.id, &client); }

void KorvakServer::unindexClientId(Client& client) {
    auto [first, last] = clientsById.equal_range(client.id);
    for (auto it = first; it != last; ++it) {
        if (it->second == &client) {
            clientsById.erase(it);
            return;
        }
    }
}
