// Builders of the general-purpose server-to-client messages. Each builds
// one payload for one recipient; nothing is queued for a closing client.
#include "net/frame.h"
#include "core/korvak_server.h"
#include "protocol/message_types.h"

void KorvakServer::sendTextLine(Client& client, const std::string& line,
                                std::int32_t value) {
    PacketWriter w;
    w.writeByte(kServerText);
    // This byte tells the two kServerText forms apart, 0 here and 1 in sendAnnouncement; the
    // string and the int follow in the same order in both.
    w.writeByte(0);
    w.writeString(line);
    w.writeInt(value);
    queueFrame(client, w);
}

void KorvakServer::sendAnnouncement(Client& client, const std::string& line) {
    PacketWriter w;
    w.writeByte(kServerText);
    w.writeByte(1);
    w.writeString(line);
    // An announcement carries no value, but the int is still written so that both kServerText
    // forms keep one layout.
    w.writeInt(0);
    queueFrame(client, w);
}

void KorvakServer::sendWeather(Client& client, std::int32_t weatherValue) {
    PacketWriter w;
    w.writeByte(kServerWeather);
    // Only the low byte goes out: 22 stays 22, while 256 would go out as 0 and -1 as 255.
    w.writeByte(static_cast<std::uint8_t>(weatherValue & 0xFF));
    queueFrame(client, w);
}

void KorvakServer::sendEvent(Client& client, const std::string& eventText) {
    PacketWriter w;
    w.writeByte(kServerEvent);
    w.writeString(eventText);
    // Callers cannot set this trailing int; it is zero for every event text.
    w.writeInt(0);
    queueFrame(client, w);
}

void KorvakServer::sendDuelStatus(Client& client, const std::string& name,
                                  std::uint8_t status, std::int32_t value) {
    PacketWriter w;
    w.writeByte(kServerDuelStatus);
    w.writeString(name);
    w.writeByte(status);
    w.writeInt(value);
    queueFrame(client, w);
}
