/*
 * Takes over a running server's state across one channel, in a fixed exchange of one-byte words,
 * announcements and sockets. If the platform says sockets may come ahead, batches of them are
 * received and watched first, and acknowledged before the state is announced. The state's own
 * sockets then join the same list, its bytes are collected, and readHandover restores both into
 * the server. Until that call a failure closes the collected sockets here; from then on they are
 * readHandover's to place or close. The last step reports that this process serves and waits for
 * the other side's word to go.
 */
#include "upgrade/takeover.h"

#include <vector>

#include "core/korvak_server.h"
#include "platform/clock.h"
#include "platform/upgrade.h"
#include "upgrade/handover_channel.h"
#include "upgrade/handover_format.h"

namespace {

// The state arrives in pieces of this size, so memory grows with the bytes
// that actually came, whatever length the header announced.
constexpr std::size_t kReceivePiece = 1u << 20;

// Reads the lowest byte first, matching putLe on the sending side: the four bytes 10 27 00 00
// (hex) give 0x2710, which is 10000.
std::uint64_t getLe(const std::uint8_t* p, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

void closeAll(const std::vector<platform::SocketHandle>& sockets) {
    for (platform::SocketHandle s : sockets) platform::closeSocket(s);
}

// Sends the code, the reason and a newline, which is where the other side stops reading the
// reason. The send has its own second, so a refusal can still go out after the takeover's deadline
// has passed. It closes the channel, so callers must not use it afterwards.
std::string refuse(platform::SocketHandle channel, const std::string& why) {
    std::vector<std::uint8_t> msg;
    msg.push_back(kChannelRefused);
    msg.insert(msg.end(), why.begin(), why.end());
    msg.push_back('\n');
    platform::channelSend(channel, msg.data(), msg.size(), platform::monotonicMs() + 1000);
    platform::closeSocket(channel);
    return why;
}

}  // namespace

std::string takeOver(KorvakServer& server, platform::SocketHandle channel, TakeoverTimes& times,
                     std::vector<CarriedListener>& listeners) {
    const std::uint64_t deadline = platform::monotonicMs() + kUpgradeTimeoutMs;
    const bool ahead = platform::inheritedSocketsAhead();
    const std::uint8_t ready = ahead ? kChannelReadyAhead : kChannelReady;
    std::vector<platform::SocketHandle> sockets;
    if (!platform::channelSend(channel, &ready, 1, deadline)) {
        platform::closeSocket(channel);
        return "the old process sent no state";
    }
    if (ahead) {
        // The clients' sockets come while the old process still serves;
        // watching them now keeps that work out of its freeze.
        for (;;) {
            std::uint8_t aheadHeader[kChannelAheadHeaderSize];
            const std::size_t had = sockets.size();
            if (!platform::channelReceive(channel, aheadHeader, sizeof aheadHeader, sockets, deadline)) {
                closeAll(sockets);
                platform::closeSocket(channel);
                return "the old process sent no sockets";
            }
            auto count = getLe(aheadHeader + 1, 4);
            // A header must bring no descriptors of its own, so the list may not have grown since
            // `had` was taken. The sum bounds all batches together, not just this one.
            if (aheadHeader[0] != kChannelSocketsAhead || count > kSocketsAheadPerPass ||
                sockets.size() != had || had + count > kMaxHandoverSockets) {
                closeAll(sockets);
                return refuse(channel, "the sockets' announcement is damaged");
            }
            if (count == 0) break;
            if (!platform::channelReceiveSockets(channel, count, sockets, deadline)) {
                closeAll(sockets);
                return refuse(channel, "the sockets did not arrive whole");
            }
            // Starts at `had`, so sockets of earlier batches are not watched twice.
            for (std::size_t i = had; i < sockets.size(); ++i) server.watchAhead(sockets[i]);
        }
        const std::uint8_t taken = kChannelAheadTaken;
        if (!platform::channelSend(channel, &taken, 1, deadline)) {
            closeAll(sockets);
            platform::closeSocket(channel);
            return "the old process stopped listening";
        }
    }
    // The state's bytes name sockets by place, with those sent ahead first, so later ones are
    // appended and this order must stay.
    const std::size_t aheadCount = sockets.size();
    std::uint8_t header[kChannelHeaderSize];
    if (!platform::channelReceive(channel, header, sizeof header, sockets, deadline)) {
        closeAll(sockets);
        platform::closeSocket(channel);
        return "the old process sent no state";
    }
    auto socketCount = getLe(header + 1, 4);
    auto length = getLe(header + 5, 8);
    const bool inFile = header[0] == kChannelStateInFile;
    // A state in a file needs a count of at least one, because the file's descriptor is counted
    // among the sockets.
    if ((header[0] != kChannelState && !inFile) || socketCount > kMaxHandoverSockets ||
        (inFile && socketCount == 0) || length > kMaxHandoverBytes || sockets.size() != aheadCount) {
        closeAll(sockets);
        return refuse(channel, "the state's announcement is damaged");
    }
    const std::uint64_t announced = platform::monotonicMs();
    std::vector<std::uint8_t> bytes;
    bool received = platform::channelReceiveSockets(channel, socketCount, sockets, deadline);
    if (received && inFile) {
        // The last descriptor holds the bytes; it is no socket of the state.
        platform::SocketHandle file = sockets.back();
        // Must leave the list before it is closed, or closeAll or readHandover would close the
        // same handle again.
        sockets.pop_back();
        received = platform::readBytesDescriptor(file, length, bytes);
        platform::closeSocket(file);
    }
    // Does nothing when the file already supplied `length` bytes. Otherwise 2.5 MiB arrives as two
    // pieces of 1 MiB and one of 512 KiB.
    while (received && bytes.size() < length) {
        std::size_t piece = length - bytes.size() < kReceivePiece
                                ? static_cast<std::size_t>(length - bytes.size())
                                : kReceivePiece;
        std::size_t at = bytes.size();
        bytes.resize(at + piece);
        received = platform::channelReceive(channel, bytes.data() + at, piece, sockets, deadline);
    }
    if (!received) {
        closeAll(sockets);
        return refuse(channel, "the state did not arrive whole");
    }
    const std::uint64_t arrived = platform::monotonicMs();
    times.receiving = arrived - announced;
    std::string error =
        readHandover(server, bytes.data(), bytes.size(), sockets, server.clock.nowMs(), &listeners);
    times.restoring = platform::monotonicMs() - arrived;
    if (!error.empty()) return refuse(channel, error);
    // Comes after a successful restore and before the report, so a refused state leaves the
    // journals untouched by this call.
    server.kept.beginJournalsAnew();

    const std::uint8_t serving = kChannelServing;
    if (!platform::channelSend(channel, &serving, 1, deadline))
        return refuse(channel, "the old process stopped listening");
    // The old process answers at once; it ends the channel if it is gone.
    std::uint8_t go = 0;
    std::vector<platform::SocketHandle> none;
    bool answered = platform::channelReceive(channel, &go, 1, none, deadline + kUpgradeTimeoutMs);
    // Tells a closed channel, which still tests readable, from a wait that merely ran out.
    bool ended = !answered && platform::testReadiness(channel, platform::Readiness::Readable) > 0;
    platform::closeSocket(channel);
    // An ended channel counts as leave to serve; a different byte, or silence on an open channel,
    // does not.
    if (answered ? go != kChannelGo : !ended) return "the old process did not let go";
    return "";
}
