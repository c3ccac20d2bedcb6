// The token of state updates, kill reports and medal claims: the next link
// of the connection's hash chain, link = SHA-1(previous link XOR key).
#include "accounts/constant_time.h"
#include "accounts/sha1.h"
#include "world/client.h"
#include "net/packet_reader.h"
#include "settings/server_config.h"

bool Client::checkAuthToken(PacketReader& reader, const ServerConfig& config) {
    std::uint8_t m[20];
    for (std::size_t i = 0; i < 20; ++i) m[i] = authChain[i] ^ config.authKey[i];
    // The chain moves on whatever the outcome, so a client that sent a bad
    // token must count it too to stay in step.
    authChain = sha1(m, sizeof m);

    std::uint8_t sent[20];
    for (std::uint8_t& b : sent) b = reader.readByte();
    const bool same = sameBytes(sent, authChain.data(), sizeof sent);
    // Without a key read from auth.cfg nobody can be told from a forger.
    return same && config.authKeyValid;
}
