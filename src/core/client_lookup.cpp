// Finding connections: by id (clientsById, kept in udp_association.cpp), by
// name (clientsByName, kept here), and the one reading of a word's
// "ID or NAME" that every such word uses.
#include <algorithm>

#include "core/korvak_server.h"
#include "text/decimal.h"
#include "settings/server_config.h"

namespace {

bool byListOrder(const Client* a, const Client* b) {
    return a->listing.order < b->listing.order;
}

}  // namespace

Client* KorvakServer::findClientById(std::int32_t id, Among among) {
    Client* first = nullptr;
    auto [from, to] = clientsById.equal_range(id);
    for (auto it = from; it != to; ++it) {
        Client* c = it->second;
        if (among == Among::loggedIn && !c->loggedIn) continue;
        if (!first || c->listing.order < first->listing.order) first = c;
    }
    return first;
}

Client* KorvakServer::findClientByName(const std::string& name, Among among) {
    // A connection leaves the index when its end has been handled, so one
    // ended earlier in the same transfer walk is found no more, while the
    // one whose end is being handled still is.
    auto entry = clientsByName.find(config.translate(name));
    if (entry == clientsByName.end()) return nullptr;
    Client* first = nullptr;
    for (Client* c : entry->second) {
        if (c->name != name || (among == Among::loggedIn && !c->loggedIn)) continue;
        if (!first || byListOrder(c, first)) first = c;
    }
    return first;
}

std::vector<Client*> KorvakServer::clientsUnderKey(const std::string& key) {
    auto entry = clientsByName.find(key);
    if (entry == clientsByName.end()) return {};
    std::vector<Client*> out = entry->second;
    std::sort(out.begin(), out.end(), byListOrder);
    return out;
}

Client* KorvakServer::resolveTarget(const std::string& idOrName) {
    std::int32_t id = parseAtoi(idOrName);
    if (id == 0 && !idOrName.empty()) {
        auto entry = clientsByName.find(config.translate(idOrName));
        if (entry != clientsByName.end()) {
            const Client* last = nullptr;
            for (const Client* c : entry->second)
                if (!last || byListOrder(last, c)) last = c;
            if (last) id = last->id;
        }
    }
    if (id == 0) return nullptr;
    return findClientById(id);
}

void KorvakServer::nameClient(Client& client, const std::string& name) {
    if (client.name == name) return;
    const std::string old = client.name;
    unindexClientName(client);
    client.name = name;
    indexClientName(client);
    // The old name may have been the last of a pending challenge's players.
    dropUnattendedChallenges(old);
}

void KorvakServer::indexClientName(Client& client) {
    client.nameKey = config.translate(client.name);
    std::vector<Client*>& under = clientsByName[client.nameKey];
    client.nameSlot = static_cast<std::uint32_t>(under.size());
    under.push_back(&client);
}

void KorvakServer::unindexClientName(Client& client) {
    auto entry = clientsByName.find(client.nameKey);
    if (entry == clientsByName.end()) return;
    std::vector<Client*>& under = entry->second;
    const std::size_t slot = client.nameSlot;
    if (slot >= under.size() || under[slot] != &client) return;  // not indexed
    under[slot] = under.back();
    under[slot]->nameSlot = static_cast<std::uint32_t>(slot);
    under.pop_back();
    if (under.empty()) clientsByName.erase(entry);
}

void KorvakServer::indexClientNames() {
    clientsByName.clear();
    for (auto& c : clients)
        if (!c->listing.ended) indexClientName(*c);
}
