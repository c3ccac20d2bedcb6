// The running server's side of an upgrade: on request it starts the binary
// at its start path as a child and serves on while the child starts. When
// the child is ready and no record file write is under way, between two
// passes, it hands over its state and its
// sockets and waits for the child's report; then it exits without touching
// anything. If the child fails in any way (cannot be started, exits,
// crashes, refuses the state, says nothing within 10 s) it prints one line
// saying why and serves on as if nothing had happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/upgrade.h"

class KorvakServer;
struct ListenerToCarry;

class Upgrader {
public:
    explicit Upgrader(KorvakServer& server);
    ~Upgrader();
    Upgrader(const Upgrader&) = delete;
    Upgrader& operator=(const Upgrader&) = delete;

    // Asks for an upgrade; returns the line for whoever asked (the caller
    // shows it). How it ends is written to the console later.
    std::string request();
    // Called between passes: moves a running upgrade on. True once the
    // state has been handed over: the process must then exit at once with
    // status 0, closing nothing, flushing nothing.
    bool step();
    bool running() const { return running_; }
    // The listeners beside the server (the admin port's, the status
    // server's) that go with the state, as they stand at the handover.
    using Listeners = std::function<std::vector<ListenerToCarry>()>;
    void carryListeners(Listeners listeners) { listeners_ = std::move(listeners); }

private:
    bool handOver();
    // Passes the clients' sockets to a child that takes them ahead.
    bool sendSocketsAhead();
    // Reads the child's word that it has them; false while none came.
    bool aheadTakenYet();
    // Whether no record file write is under way.
    bool changesSettled() const;
    // After the channel ended: how the child ended, waited for briefly.
    std::string howItEnded();
    void fail(const std::string& why);

    KorvakServer& server_;
    platform::Successor successor_;
    bool running_ = false;
    bool childReady_ = false;     // the child said it is ready for the state
    // A child that takes the clients' sockets ahead (said so when ready):
    // they go while this process serves on, and the state names them by
    // their place among them; the freeze passes only those of clients
    // that came since.
    bool aheadWanted_ = false;
    bool aheadSent_ = false;
    bool aheadTaken_ = false;
    std::vector<std::uint64_t> aheadOrders_;  // the clients they belong to (ClientListing::order)
    std::uint64_t deadline_ = 0;  // ms of the monotonic clock
    Listeners listeners_;
};
