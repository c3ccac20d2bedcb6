// The TCP layer under the game server: owns the listener and the clients,
// moves bytes between sockets and each client's two buffers without ever
// waiting, and tells the derived server about new, live and ended
// connections. It knows nothing of frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "net/buffered_socket.h"
#include "net/nearly_sorted.h"
#include "net/shared_output.h"
#include "platform/net.h"
#include "platform/open_files.h"

constexpr std::uint16_t kServerPort = 25252;
// One recv moves at most this much.
constexpr std::size_t kReceiveChunk = 16384;
// One send offers at most this much: all a pass has queued for a client
// leaves in one call, unless the socket takes less (then it is full).
constexpr std::size_t kSendChunk = 1u << 20;
// A client that stops reading may not make us hold more than this for it.
constexpr std::size_t kMaxOutputBytes = 4u * 1024 * 1024;
// Received bytes that do not yet form a frame (at most one 64 KiB frame is
// legitimate); more means a hostile or broken sender.
constexpr std::size_t kMaxInputBytes = 1u * 1024 * 1024;
// Connections taken from the listen queue in one pass at most: each costs
// a few system calls (30 to 100 us while a storm of them arrives), and ten
// thousand at once would hold one pass for a third of a second. The rest
// wait in the queue for the next passes.
constexpr std::size_t kMaxClientAcceptsPerPass = 512;
// Connections ended in one pass at most, while the pass follows work: each
// end costs its socket's close, the derived server's lines and its leaving
// the rooms and indexes (20 to 50 us), and ten thousand players dropped at
// once by a network failure would hold one pass for a quarter of a second.
// The rest end in the next passes, in the order they were found and before
// any found later.
constexpr std::size_t kMaxClientEndsPerPass = 512;
// One fast sender may not keep the receive loop busy for ever.
constexpr std::size_t kMaxReceivePerPass = 256u * 1024;

// Bounds on output waiting to be sent, beside the per-client kMaxOutputBytes.
// A client that reads too slowly to take its player lists falls ever
// further behind: once its queue has stayed above slowReaderBytes for
// slowReaderMs it can only be shown positions that long gone, and it is
// ended. totalBytes bounds what all clients together may make the server
// hold (10,000 never-reading clients would otherwise hold 40 GiB): past it
// the clients with the most queued are ended until the total is below.
struct OutputLimits {
    std::size_t slowReaderBytes = 256u * 1024;  // 0: no slow-reader rule
    std::uint64_t slowReaderMs = 10000;
    std::uint64_t totalBytes = 1024ull * 1024 * 1024;  // 0: no bound on the total
    // What one pass's transfer step may send to all clients together: a
    // storm of logins that queued hundreds of MB leaves over several short
    // passes instead of one long one; the clients past the budget keep
    // their output for the next pass. Far above what a normal pass sends.
    // 0: no bound.
    std::size_t passSendBytes = 16u * 1024 * 1024;
};

template <typename TContext, typename TSocket>
class BufferedServer {
public:
    // listen = false builds a server without a listener, for a process that
    // takes over the sockets of the one it replaces (adoptListener,
    // adoptClient).
    explicit BufferedServer(std::uint16_t port = kServerPort, bool listen = true) {
        platform::startNetworking();  // result ignored, as the failure shows below
        readySet_ = platform::openReadinessSet();
        if (!listen) return;
        listenSocket = platform::openTcpSocket();
        if (listenSocket == platform::kInvalidSocket) {
            listenError = platform::lastSocketError();
            return;
        }
        if (!platform::setAddressReuse(listenSocket) ||
            !platform::bindAnyAddress(listenSocket, port) ||
            !platform::listenOn(listenSocket, platform::maxListenBacklog())) {
            listenError = platform::lastSocketError();
            platform::closeSocket(listenSocket);
            listenSocket = platform::kInvalidSocket;
            return;
        }
        listenPort = platform::boundPort(listenSocket);
        spare_ = platform::openSpareDescriptor();
    }

    virtual ~BufferedServer() {
        // The derived server is gone by now, so onDisconnect is not called.
        for (auto& c : clients) platform::closeSocket(c->socket);
        platform::closeSocket(listenSocket);
        platform::closeReadinessSet(readySet_);
        platform::closeSpareDescriptor(spare_);
    }

    BufferedServer(const BufferedServer&) = delete;
    BufferedServer& operator=(const BufferedServer&) = delete;

    // One pass over the network: accept, transfer (dropping ended
    // connections), then give the clients their processing turns: every
    // client, or, while the server follows work (see followWorkFrom), only
    // the clients that received bytes and those the derived server picks
    // (processTurns).
    // nowMs is the pass's time on the server's clock, for the slow-reader
    // rule; 0 (no clock) leaves that rule out.
    void poll(std::uint64_t nowMs = 0) {
        passTime_ = nowMs;
        acceptPending();
        if (outputLimits.totalBytes != 0 && queuedOutput > outputLimits.totalBytes) shedLargestOutput();
        following_ = clients.size() >= followWorkFrom_;
        passSendLeft_ = outputLimits.passSendBytes != 0 ? outputLimits.passSendBytes
                                                         : std::numeric_limits<std::size_t>::max();
        takeSnapshot();
        received_.clear();
        if (snapshotTaken_ && following_)
            transferFollowing();
        else
            transferEvery();
        passSendLeft_ = std::numeric_limits<std::size_t>::max();  // a transfer outside the walk is not bounded
        snapshotTaken_ = false;
        processingStep = ++steps_;
        processTurns(received_, !following_);
        processingStep = 0;
    }

    // A listening socket set up by another process; replaces none.
    void adoptListener(platform::SocketHandle s) {
        listenSocket = s;
        listenPort = platform::boundPort(s);
        listenError = 0;
        if (spare_ == platform::kInvalidSocket) spare_ = platform::openSpareDescriptor();
    }

    // A connection that arrived with its context already filled (a
    // takeover); appended to `clients` without onAccept.
    void adoptClient(std::unique_ptr<TContext> c) {
        const std::uint8_t ahead = takeAhead(c->socket);
        if (!(ahead & kAheadWatched)) watchClient(c->socket);
        c->listing.fixedSendBuffer =
            (ahead & kAheadBufferFixed) || (sendBufferBytes != 0 && platform::setSendBuffer(c->socket, sendBufferBytes));
        c->outputAccount = OutputAccount{&queuedOutput, 0};
        countOutput(*c);
        listClient(*c);
        if (hasOutput(*c)) {
            c->listing.outputListed = true;
            outList_.push_back(c.get());
        }
        // Ended in the other process but not yet told: it ends here first.
        if (c->closeCause != CloseCause::open) {
            c->listing.endWaiting = true;
            waitingEnds_.push_back(c.get());
        }
        clients.push_back(std::move(c));
        onAdopt(*clients.back());
    }

    // The socket of a connection to be adopted later (an upgrade passes
    // them ahead of the state): watched now, and its send buffer fixed as
    // this process's setting says, while the process that hands over still
    // serves, so that adopting it costs no system call. Nothing is read or
    // written on it before it is adopted.
    void watchAhead(platform::SocketHandle s) {
        if (s < 0 || s >= kMaxTableSocket) return;
        std::uint8_t ahead = 0;
        if (readySet_ != platform::kNoReadinessSet && platform::watchSocket(readySet_, s)) ahead |= kAheadWatched;
        if (sendBufferBytes != 0 && platform::setSendBuffer(s, sendBufferBytes)) ahead |= kAheadBufferFixed;
        if (ahead == 0) return;
        const std::size_t at = static_cast<std::size_t>(s);
        if (at >= ahead_.size()) ahead_.resize(at + 1, 0);
        ahead_[at] = ahead;
    }
    // One watched ahead whose connection is not adopted after all, before
    // it is closed (the set would otherwise report it under its number).
    void forgetAhead(platform::SocketHandle s) {
        if (takeAhead(s) & kAheadWatched) platform::unwatchSocket(readySet_, s);
    }

    // One cycle of sending and receiving for one connection. All four steps
    // run; a later one overwrites a cause written by an earlier one.
    void transfer(TContext& c) { transferStep(c, false); }

    platform::SocketHandle listenSocket = platform::kInvalidSocket;
    std::vector<std::unique_ptr<TContext>> clients;  // in order of acceptance; owned
    // Set when the listener could not be set up (OS error code), else 0.
    int listenError = 0;
    // The port actually listened on (differs from the request for port 0).
    std::uint16_t listenPort = 0;
    // Every byte sent to and received from clients since start.
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    // While poll() gives the clients their turns: a number no earlier step
    // had. 0 at any other time. The client list cannot change meanwhile, so
    // the derived server may keep what it worked out for that long.
    std::uint64_t processingStep = 0;
    // Connections refused because no descriptor was left for them, since
    // start; only grows. Each was accepted on the spare and closed at once.
    std::uint64_t refusedForDescriptors = 0;
    // Bounds on queued output; the derived server sets them from its settings.
    OutputLimits outputLimits;
    // Connections accepted in one pass at most.
    std::size_t acceptsPerPass = kMaxClientAcceptsPerPass;
    // The system's send buffer of each accepted client, bytes; 0 = its own.
    std::size_t sendBufferBytes = 0;
    // Connections ended in one pass at most, while passes follow work.
    std::size_t endsPerPass = kMaxClientEndsPerPass;
    // Ended connections whose end waits for a later pass.
    std::size_t endsWaiting() const { return waitingEnds_.size(); }
    // Bytes queued for every client together and not yet sent.
    std::uint64_t queuedOutput = 0;
    // Connections ended by each output rule since start; only grow.
    std::uint64_t slowReaderEnds = 0;
    std::uint64_t outputTotalEnds = 0;
    // Grows whenever a client joins or leaves the list.
    std::uint64_t clientListChanges = 0;
    // Whether the running (or last) pass follows work.
    bool followsWork() const { return following_; }
    // Processing steps begun so far (the last one's number).
    std::uint64_t stepsBegun() const { return steps_; }

protected:
    virtual void onAccept(TContext& client) = 0;
    virtual void processClient(TContext& client) = 0;
    virtual void onDisconnect(TContext& client) = 0;
    // A connection taken over with its state (adoptClient), now in the list.
    virtual void onAdopt(TContext& client) { (void)client; }

    // From this many clients on, a pass follows work: the transfer step
    // visits only the sockets the readiness look reported and the clients
    // with output waiting (queueFrame announces it), and processing is
    // processTurns' choice. Below it every client gets both in every pass,
    // so a small server stays simple. The default never follows; a derived
    // server that keeps its clients' timers lowers it.
    void followWorkFrom(std::size_t clientCount) { followWorkFrom_ = clientCount; }
    // The processing turns of a pass: processClient for every client in
    // client-list order when everyClient is set (the default does so
    // always), else for the clients that received bytes in this pass (given
    // in client-list order) and those the derived server's timers make due,
    // in client-list order.
    virtual void processTurns(const std::vector<TContext*>& received, bool everyClient) {
        (void)received;
        (void)everyClient;
        const std::size_t n = clients.size();
        for (std::size_t i = 0; i < n; ++i) processClient(*clients[i]);
    }

private:
    // Bits of a snapshot entry.
    static constexpr std::uint8_t kReadable = 1;
    static constexpr std::uint8_t kExceptional = 2;
    static constexpr std::uint8_t kWritable = 4;
    static constexpr std::uint8_t kWriteTested = 8;  // kWritable holds an answer
    static constexpr std::uint8_t kRoom = 16;  // the set reports room (a socket awaiting it)
    // Bits of ahead_.
    static constexpr std::uint8_t kAheadWatched = 1;
    static constexpr std::uint8_t kAheadBufferFixed = 2;
    // Socket numbers up to this index the snapshot's flag table directly.
    static constexpr platform::SocketHandle kMaxTableSocket = 1 << 20;

    // The transfer step of every client, in client-list order; an ended
    // connection leaves the list at once.
    void transferEvery() {
        // Ends left waiting by passes that followed work come first.
        if (!waitingEnds_.empty()) {
            for (TContext* c : waitingEnds_) endWaitingClient(*c);
            waitingEnds_.clear();
            removeEnded();
        }
        for (std::size_t i = 0; i < clients.size();) {
            TContext& c = *clients[i];
            std::size_t had = c.inBuffer.size();
            // One already ended (by the output bound) keeps its reason.
            if (c.closeCause == CloseCause::open) transferStep(c, snapshotTaken_);
            if (c.closeCause != CloseCause::open) {
                endConnection(c);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                ++clientListChanges;
            } else {
                afterTransfer(c, had);
                ++i;
            }
        }
        sending_.clear();
    }

    // The transfer step of only the clients with something to move: those
    // the readiness look reported and those with output waiting, in
    // client-list order, the same order and effect as transferEvery (a
    // client with no event and no output has nothing to do in a step).
    void transferFollowing() {
        const std::uint64_t mark = ++walks_;
        std::size_t endsLeft = endsPerPass;
        bool anyEnded = false;
        // The ends earlier passes left, first and in the order they were
        // found. Output they give others leaves in the next pass.
        std::size_t done = 0;
        for (; done < waitingEnds_.size() && endsLeft > 0; ++done, --endsLeft) {
            endWaitingClient(*waitingEnds_[done]);
            anyEnded = true;
        }
        waitingEnds_.erase(waitingEnds_.begin(), waitingEnds_.begin() + static_cast<std::ptrdiff_t>(done));
        walk_.clear();
        // The clients with output first: they were mostly announced in the
        // order of the last pass's turns, so they seldom need a sort.
        for (BufferedSocket* b : sending_) {
            TContext* c = static_cast<TContext*>(b);
            if (c->listing.walkMark != mark) {
                c->listing.walkMark = mark;
                walk_.push_back(c);
            }
        }
        sending_.clear();
        const std::size_t announced = walk_.size();
        for (int i = 0; i < readyCount_; ++i) {
            const platform::SocketHandle s = events_[static_cast<std::size_t>(i)].socket;
            if (s < 0 || static_cast<std::size_t>(s) >= owners_.size()) continue;
            TContext* c = owners_[static_cast<std::size_t>(s)];
            if (c != nullptr && c->listing.walkMark != mark) {
                c->listing.walkMark = mark;
                walk_.push_back(c);
            }
        }
        sortNearlySorted(walk_, announced, walkScratch_, ByOrder());
        for (std::size_t i = 0; i < walk_.size(); ++i) {
            TContext& c = *walk_[i];
            // Its end comes in its turn, or came at the start of this pass.
            if (c.listing.endWaiting || c.listing.ended) continue;
            std::size_t had = c.inBuffer.size();
            if (c.closeCause == CloseCause::open) transferStep(c, true);
            if (c.closeCause == CloseCause::open) {
                afterTransfer(c, had);
                continue;
            }
            if (endsLeft == 0) {
                c.listing.endWaiting = true;
                waitingEnds_.push_back(&c);
                // Its closed socket would be in every look until then.
                platform::unwatchSocket(readySet_, c.socket);
                continue;
            }
            --endsLeft;
            // Output an ending gives to a client later in the list leaves in
            // this pass, as on a walk over every client.
            const std::size_t listed = outList_.size();
            const std::uint64_t order = c.listing.order;
            endConnection(c);
            for (std::size_t j = listed; j < outList_.size(); ++j) {
                TContext* o = static_cast<TContext*>(outList_[j]);
                if (o->listing.walkMark == mark || o->listing.order < order) continue;
                o->listing.walkMark = mark;
                walk_.insert(std::lower_bound(walk_.begin() + static_cast<std::ptrdiff_t>(i) + 1, walk_.end(), o,
                                              ByOrder()),
                             o);
            }
            c.listing.ended = true;
            anyEnded = true;
            ++clientListChanges;
        }
        if (anyEnded) removeEnded();
    }

    // The end of a connection whose end waited; it leaves the list with
    // the others ended in this pass.
    void endWaitingClient(TContext& c) {
        c.listing.endWaiting = false;
        endConnection(c);
        c.listing.ended = true;
        ++clientListChanges;
    }

    // Takes the connections ended in this pass out of the list, in one walk
    // over it: taking each out on its own moved the rest of the list every
    // time, thousands of times when thousands end at once.
    void removeEnded() {
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const std::unique_ptr<TContext>& c) { return c->listing.ended; }),
                      clients.end());
    }

    // A new or adopted client's place in the walks: its order, where it
    // announces output, its entry in the table by socket number.
    void listClient(TContext& c) {
        ++clientListChanges;
        c.listing.order = ++accepted_;
        c.listing.outputList = &outList_;
        const platform::SocketHandle s = c.socket;
        if (s >= 0 && s < kMaxTableSocket) {
            const std::size_t at = static_cast<std::size_t>(s);
            if (at >= flags_.size()) flags_.resize(at + 1, 0);
            if (at >= owners_.size()) owners_.resize(at + 1, nullptr);
            owners_[at] = &c;
        } else {
            ++untabledSockets_;  // no snapshot while it is here
        }
    }

    // A type of its own rather than a function, so the sorts inline it.
    struct ByOrder {
        bool operator()(const TContext* a, const TContext* b) const { return a->listing.order < b->listing.order; }
    };

    // After a transfer step that left the connection open.
    void afterTransfer(TContext& c, std::size_t inputBefore) {
        if (c.inBuffer.size() != inputBefore) received_.push_back(&c);
        if (hasOutput(c) && !c.listing.outputListed) {
            c.listing.outputListed = true;
            outList_.push_back(&c);
        }
    }

    // The end of a connection, before the client leaves the list.
    void endConnection(TContext& c) {
        onDisconnect(c);
        if (c.listing.outputListed) {
            outList_.erase(std::find(outList_.begin(), outList_.end(), static_cast<BufferedSocket*>(&c)));
            c.listing.outputListed = false;
        }
        c.listing.outputList = nullptr;
        if (c.socket >= 0 && static_cast<std::size_t>(c.socket) < owners_.size())
            owners_[static_cast<std::size_t>(c.socket)] = nullptr;
        if (c.socket < 0 || c.socket >= kMaxTableSocket) --untabledSockets_;
        platform::unwatchSocket(readySet_, c.socket);
        platform::closeSocket(c.socket);
        clearOutput(c);
        countOutput(c);
    }

    // With a snapshot, the first test of each loop and the exceptional test
    // are answered from it; a test after a full chunk asks the socket itself.
    // Urgent data is looked for before any recv: a recv reads past an urgent
    // byte and the kernel forgets it, and the socket can read as readable
    // beside it (the peer closed, or Linux is short of TCP memory). A byte
    // that comes after the look is not asked for again after the recv (one
    // call more for every receive): the recv stops short of it, and the next
    // pass's look, level-triggered, still has it.
    void transferStep(TContext& c, bool fromSnapshot) {
        std::uint8_t seen = fromSnapshot ? flags_[static_cast<std::size_t>(c.socket)] : 0;
        int exceptional = fromSnapshot ? (seen & kExceptional ? 1 : 0)
                                       : platform::testReadiness(c.socket, platform::Readiness::Exceptional);
        sendLoop(c, fromSnapshot, seen);
        receiveLoop(c, fromSnapshot, seen);
        if (exceptional != 0) c.closeCause = CloseCause::exception;
        if (!hasOutput(c) && c.closing) c.closeCause = CloseCause::afterFlush;
        checkSlowReader(c);
        if (queuedBytes(c) > kMaxOutputBytes) c.closeCause = CloseCause::outputLimit;
        if (c.inBuffer.size() - c.inConsumed > kMaxInputBytes) c.closeCause = CloseCause::inputLimit;
    }

    // A send or recv that failed; one without the OS's code counts as the
    // exceptional condition.
    static void failed(TContext& c, int osError) {
        c.closeCause = osError != 0 ? CloseCause::socketError : CloseCause::exception;
        c.osError = osError;
    }

    void checkSlowReader(TContext& c) {
        if (outputLimits.slowReaderBytes == 0 || passTime_ == 0) return;
        if (queuedBytes(c) <= outputLimits.slowReaderBytes) {
            c.slowSince = 0;
        } else if (c.slowSince == 0) {
            c.slowSince = passTime_;
        } else if (passTime_ - c.slowSince >= outputLimits.slowReaderMs && c.closeCause == CloseCause::open) {
            c.closeCause = CloseCause::slowReader;
            ++slowReaderEnds;
        }
    }

    // All queued output has passed its bound: ends the clients with the most
    // queued, largest first, until what the others hold is within it. Their
    // output is dropped at once; the transfer step that follows removes them.
    // Rare, so a sort of the clients with output is cheap enough.
    void shedLargestOutput() {
        shed_.clear();
        for (const auto& c : clients)
            if (c->closeCause == CloseCause::open && hasOutput(*c)) shed_.push_back(c.get());
        std::sort(shed_.begin(), shed_.end(),
                  [](const TContext* a, const TContext* b) { return queuedBytes(*a) > queuedBytes(*b); });
        for (TContext* c : shed_) {
            if (queuedOutput <= outputLimits.totalBytes) break;
            c->closeCause = CloseCause::outputTotal;
            ++outputTotalEnds;
            clearOutput(*c);
            countOutput(*c);
        }
    }

    // One look at every client socket for this pass's transfer step, so an
    // idle connection costs no system call: readability and exceptional
    // conditions from the set, writability of the sockets with output
    // waiting in one call. A socket whose send buffer is fixed is not asked:
    // it is offered its output, and when it takes less the set reports it
    // once it has room again (awaitingRoom). Without a set, or when the look
    // fails, every socket is tested on its own.
    //
    // The clients announced with output are taken over for this pass
    // (sending_); a transfer step announces again whatever it leaves.
    void takeSnapshot() {
        for (platform::SocketHandle s : touched_) flags_[static_cast<std::size_t>(s)] = 0;
        touched_.clear();
        snapshotTaken_ = false;
        readyCount_ = 0;
        sending_.swap(outList_);
        outList_.clear();
        for (BufferedSocket* c : sending_) c->listing.outputListed = false;
        if (readySet_ == platform::kNoReadinessSet || clients.empty() || untabledSockets_ > 0) return;
        writers_.clear();
        if (following_) {
            for (BufferedSocket* c : sending_)
                if (hasOutput(*c) && !c->listing.fixedSendBuffer) writers_.push_back(c->socket);
        } else {
            for (const auto& c : clients)
                if (hasOutput(*c) && !c->listing.fixedSendBuffer) writers_.push_back(c->socket);
        }
        events_.resize(clients.size());
        int n = platform::readyEvents(readySet_, events_.data(), static_cast<int>(events_.size()));
        if (n < 0) return;
        readyCount_ = n;
        for (int i = 0; i < n; ++i) {
            const platform::ReadyEvent& e = events_[static_cast<std::size_t>(i)];
            if (e.socket < 0 || static_cast<std::size_t>(e.socket) >= flags_.size()) continue;
            flags_[static_cast<std::size_t>(e.socket)] |= static_cast<std::uint8_t>(
                (e.readable ? kReadable : 0) | (e.exceptional ? kExceptional : 0) | (e.writable ? kRoom : 0));
            touched_.push_back(e.socket);
        }
        writable_.resize(writers_.size());
        if (!writers_.empty() && platform::testReadinessMany(writers_.data(), writers_.size(),
                                                             platform::Readiness::Writable, writable_.data())) {
            for (std::size_t i = 0; i < writers_.size(); ++i) {
                flags_[static_cast<std::size_t>(writers_[i])] |=
                    static_cast<std::uint8_t>(kWriteTested | (writable_[i] != 0 ? kWritable : 0));
                touched_.push_back(writers_[i]);
            }
        }
        snapshotTaken_ = true;
    }

    void acceptPending() {
        if (listenSocket == platform::kInvalidSocket) return;
        for (std::size_t taken = 0; taken < acceptsPerPass; ++taken) {
            if (platform::testReadiness(listenSocket, platform::Readiness::Readable) == 0) return;
            std::uint32_t peer = 0;
            platform::SocketHandle s = platform::acceptConnection(listenSocket, peer);
            if (s == platform::kInvalidSocket) {
                if (!platform::isDescriptorShortage(platform::lastSocketError()) || !refuseOne()) return;
                continue;
            }
            auto c = std::make_unique<TContext>();
            c->socket = s;
            c->outputAccount.total = &queuedOutput;
            c->peerAddress = peer;
            listClient(*c);
            // A real-time game's small frames (key reminders, chat lines)
            // must not wait up to a delayed-ACK time behind the previous
            // one; the bytes sent stay the same.
            platform::setNoDelay(s);
            if (sendBufferBytes != 0) c->listing.fixedSendBuffer = platform::setSendBuffer(s, sendBufferBytes);
            watchClient(s);
            clients.push_back(std::move(c));
            onAccept(*clients.back());
        }
    }

    // Out of descriptors: the connection at the head of the listen queue
    // would wait there until its client gives up. Give up the spare, take
    // the connection on it and close it, so the client sees it refused, then
    // keep a spare again. False when there was no spare to give up.
    bool refuseOne() {
        if (spare_ == platform::kInvalidSocket) {
            // Lost earlier (something else took the number meanwhile).
            spare_ = platform::openSpareDescriptor();
            return false;
        }
        platform::closeSpareDescriptor(spare_);
        std::uint32_t peer = 0;
        platform::SocketHandle s = platform::acceptConnection(listenSocket, peer);
        bool took = s != platform::kInvalidSocket;
        if (took) {
            platform::closeSocket(s);
            ++refusedForDescriptors;
        }
        spare_ = platform::openSpareDescriptor();
        return took;
    }

    // What watchAhead did for the socket (kAhead bits), forgotten now.
    std::uint8_t takeAhead(platform::SocketHandle s) {
        if (s < 0 || static_cast<std::size_t>(s) >= ahead_.size()) return 0;
        std::uint8_t ahead = ahead_[static_cast<std::size_t>(s)];
        ahead_[static_cast<std::size_t>(s)] = 0;
        if (readySet_ == platform::kNoReadinessSet) ahead &= static_cast<std::uint8_t>(~kAheadWatched);
        return ahead;
    }

    void watchClient(platform::SocketHandle s) {
        if (readySet_ != platform::kNoReadinessSet && !platform::watchSocket(readySet_, s)) {
            // A socket the set cannot hold would never be seen in a
            // snapshot: from now on every socket is tested on its own.
            platform::closeReadinessSet(readySet_);
            readySet_ = platform::kNoReadinessSet;
        }
    }

    // With a snapshot, a socket whose send buffer is fixed is offered its
    // output without a test, unless it is awaiting room the look did not
    // report; one that takes less than offered awaits room from then on.
    void sendLoop(TContext& c, bool fromSnapshot, std::uint8_t seen) {
        // Sent bytes are dropped from the front once, after the loop, so a
        // large backlog is not moved for every chunk.
        std::size_t sent = 0;
        bool first = true;
        const bool offer = fromSnapshot && c.listing.fixedSendBuffer;
        bool full = offer && c.listing.awaitingRoom && !(seen & kRoom);
        const std::size_t queued = queuedBytes(c);
        while (!full && sent < queued && passSendLeft_ != 0) {
            if (!offer) {
                int writable = first && fromSnapshot && (seen & kWriteTested)
                                   ? (seen & kWritable ? 1 : 0)
                                   : platform::testReadiness(c.socket, platform::Readiness::Writable);
                first = false;
                if (writable == 0) break;
            }
            const std::size_t n = std::min({queued - sent, kSendChunk, passSendLeft_});
            platform::IoResult r;
            if (c.sharedOut.pieces.empty()) {
                r = platform::sendBytes(c.socket, c.outBuffer.data() + sent, n);
            } else {
                platform::SendPiece pieces[platform::kMaxSendPieces];
                std::size_t count = gatherOutput(c, sent, pieces, platform::kMaxSendPieces, n);
                r = platform::sendPieces(c.socket, pieces, count);
            }
            if (r.wouldBlock) {
                full = true;
                break;
            }
            if (!r.ok) {
                failed(c, r.error);
                break;
            }
            sent += r.bytes;
            bytesSent += r.bytes;
            passSendLeft_ -= r.bytes;
            if (r.bytes != n) {
                full = true;
                break;
            }
        }
        if (offer && c.closeCause == CloseCause::open) {
            if (full)
                awaitRoom(c, true);
            else if (sent == queued)
                awaitRoom(c, false);
        }
        if (sent == queued) {
            // A drained queue gives its memory back: kept, ten thousand idle
            // queues held tens of MB (a player list each), and the next
            // frame, half a second later, was written into memory long out
            // of the cache, where the allocator hands out what was just freed.
            std::vector<std::uint8_t>().swap(c.outBuffer);
            std::vector<SharedOutput::Piece>().swap(c.sharedOut.pieces);
            clearOutput(c);
        } else if (c.sharedOut.pieces.empty()) {
            c.outBuffer.erase(c.outBuffer.begin(),
                              c.outBuffer.begin() + static_cast<std::ptrdiff_t>(sent));
        } else {
            dropSentOutput(c, sent);
        }
        countOutput(c);
    }

    // Whether the socket awaits room from now on; the set is told of a change.
    // A set that cannot be told leaves the socket offered its output in
    // every pass, at a send that takes nothing now and then.
    void awaitRoom(TContext& c, bool await) {
        if (await == c.listing.awaitingRoom) return;
        if (platform::watchWritable(readySet_, c.socket, await) || !await) c.listing.awaitingRoom = await;
    }

    // Up to kMaxReceivePerPass bytes, while each recv fills its chunk.
    void receiveLoop(TContext& c, bool fromSnapshot, std::uint8_t seen) {
        std::size_t taken = 0;
        bool first = true;
        while (taken < kMaxReceivePerPass) {
            int readable = first && fromSnapshot
                               ? (seen & kReadable ? 1 : 0)
                               : platform::testReadiness(c.socket, platform::Readiness::Readable);
            if (readable == 0) return;
            first = false;
            platform::IoResult r = platform::receiveBytes(c.socket, scratch_, kReceiveChunk);
            if (r.wouldBlock) return;
            if (!r.ok) {
                failed(c, r.error);
                return;
            }
            if (r.bytes == 0) {
                c.closeCause = CloseCause::peerClosed;
                return;
            }
            c.inBuffer.insert(c.inBuffer.end(), scratch_, scratch_ + r.bytes);
            taken += r.bytes;
            bytesReceived += r.bytes;
            if (r.bytes != kReceiveChunk) return;
        }
    }

    std::uint8_t scratch_[kReceiveChunk];  // receive area, reused for every call
    platform::ReadinessSet readySet_ = platform::kNoReadinessSet;  // every client socket
    platform::SocketHandle spare_ = platform::kInvalidSocket;      // given up to refuse a connection
    std::vector<platform::ReadyEvent> events_;                     // reused by every look
    std::vector<platform::SocketHandle> writers_;  // sockets with output, this pass
    std::vector<int> writable_;                    // their answers
    std::vector<std::uint8_t> flags_;              // this pass's look, by socket number
    std::vector<platform::SocketHandle> touched_;  // entries of flags_ to clear
    std::vector<TContext*> shed_;  // clients by queued output, for the output bound
    std::uint64_t passTime_ = 0;   // the running pass's time, ms; 0 = no clock
    // What the running pass may still send (outputLimits.passSendBytes).
    std::size_t passSendLeft_ = std::numeric_limits<std::size_t>::max();
    bool snapshotTaken_ = false;  // flags_ and events_ hold the look of the running transfer step
    int readyCount_ = 0;          // entries of events_ in this pass's look
    std::uint64_t steps_ = 0;     // processing steps so far
    std::size_t followWorkFrom_ = std::numeric_limits<std::size_t>::max();
    bool following_ = false;      // this pass follows work
    std::uint64_t accepted_ = 0;  // connections accepted so far
    std::uint64_t walks_ = 0;     // transfer walks so far
    std::vector<TContext*> owners_;           // client by socket number
    std::size_t untabledSockets_ = 0;         // clients whose socket owners_ cannot index
    std::vector<BufferedSocket*> outList_;   // announced output, for the next pass
    std::vector<BufferedSocket*> sending_;   // announced output taken by this pass
    std::vector<TContext*> walk_;             // this pass's transfer walk
    std::vector<TContext*> walkScratch_;      // for its sort
    std::vector<TContext*> received_;         // clients that received bytes, this pass
    std::vector<TContext*> waitingEnds_;      // ended, their end left for a later pass; in order found
    std::vector<std::uint8_t> ahead_;         // by socket number: what watchAhead did (kAhead bits)
};
