// A chat message (type 3): form check, flood limit, then either a command
// or a line for the sender's room (chat_delivery.cpp).
#include <algorithm>

#include "chat/chat_delivery.h"
#include "chat/staff_rights.h"
#include "core/korvak_server.h"
#include "protocol/text_constants.h"

namespace {

// Each chat line or command costs this much of the flood allowance, ms.
constexpr std::uint64_t kChatCost = 2000;
// How far ahead of now the spent allowance may reach before a kick, ms:
// six lines at once after a pause, then one every kChatCost.
constexpr std::uint64_t kChatAllowance = 12000;

// Spends one message of the flood allowance; false when the client is over
// it. chatClock is the time at which everything the client has sent is paid
// off: it moves kChatCost ahead per message, never starting behind now.
// The allowance is exceeded once it lies more than kChatAllowance ahead of
// now. Nothing is subtracted from the clock, so a clock younger than the
// allowance (a machine just booted) behaves like any other, and the 0 of a
// new connection is simply "all paid off".
bool spendChatAllowance(Client& client, std::uint64_t now) {
    client.chatClock = std::max(client.chatClock, now) + kChatCost;
    return client.chatClock <= now + kChatAllowance;
}

}  // namespace

void KorvakServer::handleChat(Client& client, PacketReader& reader) {
    std::string message = reader.readString();
    // Catches bytes after the text and a length byte promising more than
    // follows, unless it was the last byte (then the text is "" and dropped).
    if (!reader.atEnd()) {
        kick(client, text(client, txt::malformedChat), KickKind::breach);
        return;
    }
    if (message.size() < 2) return;
    if (!isOwnStaffWord(*this, client, message) && !spendChatAllowance(client, clock.nowMs())) {
        kick(client, text(client, txt::flooding), KickKind::breach, KickCause::flood);
        return;
    }

    if (message[0] == '/') {
        std::size_t space = message.find(' ');
        if (space == std::string::npos)
            handleCommand(client, message.substr(1), std::string());
        else
            handleCommand(client, message.substr(1, space - 1), message.substr(space + 1));
        return;
    }

    deliverChat(*this, ChatKind::room, client, nullptr, std::move(message));
}
