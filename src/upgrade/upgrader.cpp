#include "upgrade/upgrader.h"


#include <algorithm>
#include <memory>
#include <vector>

#include "core/korvak_server.h"
#include "platform/clock.h"
#include "upgrade/handover_channel.h"
#include "upgrade/handover_format.h"

namespace {

// After the channel ends, how long the child's exit status is waited for,
// so the line can say how it ended.
constexpr std::uint64_t kExitStatusWaitMs = 1000;
// Longest reason a refusing child may give.
constexpr std::size_t kMaxReasonBytes = 512;

void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Upgrader::Upgrader(KorvakServer& server) : server_(server) {}

Upgrader::~Upgrader() {
    if (running_) platform::abandonSuccessor(successor_);
}

std::string Upgrader::request() {
    if (!platform::upgradeSupported()) return "upgrade is not available on " + platform::systemName();
    if (running_) return "an upgrade is already under way";
    if (std::string why = platform::upgradeWouldEndAll(); !why.empty()) return "Upgrade refused: " + why;
    std::string error;
    if (!platform::startSuccessor(successor_, error)) return "Upgrade failed: " + error + "; serving on";
    running_ = true;
    childReady_ = false;
    aheadWanted_ = aheadSent_ = aheadTaken_ = false;
    aheadOrders_.clear();
    deadline_ = platform::monotonicMs() + kUpgradeTimeoutMs;
    return "Upgrade: started " + platform::startPath() + " as process " + std::to_string(successor_.pid);
}

void Upgrader::fail(const std::string& why) {
    platform::abandonSuccessor(successor_);
    running_ = false;
    server_.console.write("Upgrade failed: " + why + "; serving on\n");
}

bool Upgrader::step() {
    if (!running_) return false;
    // The child's report comes first: it may have written it and ended.
    if (!childReady_ &&
        platform::testReadiness(successor_.channel, platform::Readiness::Readable) > 0) {
        std::uint8_t reply = 0;
        std::vector<platform::SocketHandle> none;
        if (!platform::channelReceive(successor_.channel, &reply, 1, none,
                                      platform::monotonicMs())) {
            fail("the new binary " + howItEnded() + " before it was ready");
            return false;
        }
        if (reply != kChannelReady && reply != kChannelReadyAhead) {
            fail("the new binary answered " + std::to_string(reply) + " instead of being ready");
            return false;
        }
        childReady_ = true;
        aheadWanted_ = reply == kChannelReadyAhead;
    }
    if (aheadWanted_ && !aheadSent_) {
        sendSocketsAhead();
        return false;
    }
    if (aheadSent_ && !aheadTaken_ && !aheadTakenYet()) {
        if (!running_) return false;  // it failed
        if (platform::monotonicMs() > deadline_) fail("the new binary did not take the sockets within " +
                                                      std::to_string(kUpgradeTimeoutMs / 1000) + " s");
        return false;
    }
    std::string how;
    if (platform::successorEnded(successor_, how)) {
        fail("the new binary " + how + (childReady_ ? " while waiting for the state" : " before it was ready"));
        return false;
    }
    if (childReady_ && changesSettled()) return handOver();
    if (platform::monotonicMs() > deadline_) {
        if (childReady_)
            fail("the record file is still being written");
        else
            fail("the new binary was not ready within " + std::to_string(kUpgradeTimeoutMs / 1000) +
                 " s");
        return false;
    }
    return false;
}

bool Upgrader::changesSettled() const {
    // A ban or record file still being written in the background would be
    // renamed over the file the new process writes next; it finishes in
    // milliseconds. (The shared store's unwritten changes travel with the
    // state, and the new process finds out which of them the database
    // already has.)
    return !server_.kept.recordFlags().writing && !server_.kept.banFlags().writing;
}

std::string Upgrader::howItEnded() {
    // The channel ends as the child's descriptors close, a moment before
    // its exit status can be read.
    std::string how = "closed the channel";
    std::uint64_t until = platform::monotonicMs() + kExitStatusWaitMs;
    while (!platform::successorEnded(successor_, how) && platform::monotonicMs() < until)
        platform::sleepMs(2);
    return how;
}

bool Upgrader::sendSocketsAhead() {
    // The next clients in list order after the last one sent: a client that
    // ended meanwhile is simply not sent, one that came meanwhile is.
    const std::uint64_t after = aheadOrders_.empty() ? 0 : aheadOrders_.back();
    auto at = std::upper_bound(server_.clients.begin(), server_.clients.end(), after,
                               [](std::uint64_t o, const std::unique_ptr<Client>& c) { return o < c->listing.order; });
    std::vector<platform::SocketHandle> sockets;
    for (; at != server_.clients.end() && sockets.size() < kSocketsAheadPerPass; ++at) {
        sockets.push_back((*at)->socket);
        aheadOrders_.push_back((*at)->listing.order);
    }
    std::vector<std::uint8_t> header;
    header.push_back(kChannelSocketsAhead);
    putLe(header, sockets.size(), 4);
    if (sockets.empty()) aheadSent_ = true;  // the empty one ends them
    if (!platform::channelSend(successor_.channel, header.data(), header.size(), deadline_) ||
        !platform::channelSendSockets(successor_.channel, sockets, deadline_)) {
        fail("the sockets could not be passed to the new binary");
        return false;
    }
    return true;
}

bool Upgrader::aheadTakenYet() {
    if (platform::testReadiness(successor_.channel, platform::Readiness::Readable) <= 0) return false;
    std::uint8_t reply = 0;
    std::vector<platform::SocketHandle> none;
    if (!platform::channelReceive(successor_.channel, &reply, 1, none, platform::monotonicMs())) {
        fail("the new binary " + howItEnded() + " while taking the sockets");
        return false;
    }
    if (reply != kChannelAheadTaken) {
        fail("the new binary answered " + std::to_string(reply) + " instead of taking the sockets");
        return false;
    }
    aheadTaken_ = true;
    return true;
}

bool Upgrader::handOver() {
    // The new process begins journals of its own; this one's must hold
    // every change up to the handover (one sync of the disk).
    server_.kept.flushJournals();
    const std::uint64_t frozenAt = platform::monotonicMs();
    const std::vector<ListenerToCarry> listeners = listeners_ ? listeners_() : std::vector<ListenerToCarry>{};
    HandoverImage image = writeHandover(server_, server_.clock.nowMs(), listeners, aheadOrders_);
    const std::uint64_t writtenIn = platform::monotonicMs() - frozenAt;
    // Megabytes of state go at memory speed in a memory file; through the
    // channel they would wait for its small buffer to empty again and again.
    const platform::SocketHandle inFile = platform::bytesDescriptor(image.bytes.data(), image.bytes.size());
    if (inFile != platform::kInvalidSocket) image.sockets.push_back(inFile);
    std::vector<std::uint8_t> header;
    header.push_back(inFile != platform::kInvalidSocket ? kChannelStateInFile : kChannelState);
    putLe(header, image.sockets.size(), 4);
    putLe(header, image.bytes.size(), 8);
    const platform::SocketHandle ch = successor_.channel;
    bool sent = platform::channelSend(ch, header.data(), header.size(), deadline_) &&
                platform::channelSendSockets(ch, image.sockets, deadline_) &&
                (inFile != platform::kInvalidSocket ||
                 platform::channelSend(ch, image.bytes.data(), image.bytes.size(), deadline_));
    if (inFile != platform::kInvalidSocket) platform::closeSocket(inFile);
    if (!sent) {
        fail("the state could not be passed to the new binary");
        return false;
    }
    std::uint8_t reply = 0;
    std::vector<platform::SocketHandle> none;
    if (!platform::channelReceive(ch, &reply, 1, none, deadline_)) {
        if (platform::monotonicMs() < deadline_)
            fail("the new binary " + howItEnded() + " while taking over");
        else
            fail("the new binary did not report within " + std::to_string(kUpgradeTimeoutMs / 1000) +
                 " s");
        return false;
    }
    if (reply == kChannelRefused) {
        std::string reason;
        std::uint8_t b = 0;
        while (reason.size() < kMaxReasonBytes &&
               platform::channelReceive(ch, &b, 1, none, platform::monotonicMs() + 100) && b != '\n')
            reason.push_back(static_cast<char>(b));
        fail("the new binary cannot read the state (" + reason + ")");
        return false;
    }
    if (reply != kChannelServing) {
        fail("the new binary answered " + std::to_string(reply) + " instead of serving");
        return false;
    }
    // From here on the new process serves; nothing may stop it. Under
    // systemd it becomes the service's main process before it hears it
    // may go, so its first word to systemd (a watchdog's) is taken.
    const std::intptr_t pid = successor_.pid;
    platform::notifyServiceManager("MAINPID=" + std::to_string(pid));
    const std::uint8_t go = kChannelGo;
    platform::channelSend(ch, &go, 1, platform::monotonicMs() + 1000);
    platform::releaseSuccessor(successor_);
    running_ = false;
    server_.console.write("Upgrade: process " + std::to_string(pid) + " has taken over " +
                          std::to_string(server_.clients.size()) + " connections; the handover took " +
                          std::to_string(platform::monotonicMs() - frozenAt) + " ms (" +
                          std::to_string(image.bytes.size()) + " bytes of state written in " +
                          std::to_string(writtenIn) + " ms)\n");
    return true;
}
