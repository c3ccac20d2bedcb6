// The cap on connections from one IPv4 address. Every connection in the
// client list counts, a refused one too until it is removed, so a burst
// from one address cannot slip past the count within one pass. Players
// behind one NAT share an address, which is why the cap is off by default.
#include "core/korvak_server.h"
#include "protocol/text_constants.h"

void KorvakServer::countAddress(const Client& client) {
    ++connectionsByAddress[client.peerAddress];
}

void KorvakServer::uncountAddress(const Client& client) {
    auto it = connectionsByAddress.find(client.peerAddress);
    if (it == connectionsByAddress.end()) return;
    if (--it->second == 0) connectionsByAddress.erase(it);
}

void KorvakServer::admitAddress(Client& client) {
    countAddress(client);
    const std::uint64_t cap = settings.maxClientsPerAddress;
    if (cap != 0 && connectionsByAddress[client.peerAddress] > cap)
        kick(client, text(client, txt::tooManyFromAddress), KickKind::refusal, KickCause::limit);
}
