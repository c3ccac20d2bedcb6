// The token of state updates, kill reports and medal claims: the next link
// of the connection's hash chain, link = SHA-1(previous link XOR key).
#include "accounts/sha1.h"
#include "core/client_context.h"
#include "core/packet_reader.h"
#include "game/server_config.h"

bool TKorvakContext::checkAuthToken(PacketReader& reader, const ServerConfig& config) {
    std::uint8_t m[20];
    for (std::size_t i = 0; i < 20; ++i) m[i] = authChain[i] ^ config.authKey[i];
    // The chain moves on whatever the outcome, so a client that sent a bad
    // token must count it too to stay in step.
    authChain = sha1(m, sizeof m);

    // Every byte is read and compared: how soon a mismatch was found must
    // not show in the time the check takes.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < 20; ++i) diff |= static_cast<std::uint8_t>(reader.readByte() ^ authChain[i]);
    // Without a key read from auth.cfg nobody can be told from a forger.
    return diff == 0 && config.authKeyValid;
}
