// The handover: the whole state of a running server as bytes, written by
// the process that hands over to a new binary and read by the new one
// (docs/handover.md describes the layout). Sockets do not travel in the
// bytes; the bytes name them by their place in a list that travels beside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/line_listener.h"
#include "platform/net.h"

class KorvakServer;

// The version this server writes. It reads every version from
// kOldestHandoverVersion up to this one; a newer one is refused.
constexpr std::uint32_t kHandoverVersion = 6;
constexpr std::uint32_t kOldestHandoverVersion = 1;

// No handover is larger: 10000 clients with full output queues stay well
// inside it, and a reader never allocates for more.
constexpr std::uint64_t kMaxHandoverBytes = 1ull << 36;

struct HandoverImage {
    std::vector<std::uint8_t> bytes;
    // The listener, the UDP socket and every client's socket, in the order
    // the bytes refer to them. Still owned by the server that wrote them.
    std::vector<platform::SocketHandle> sockets;
};

// The name the admin port's listener travels under.
inline constexpr const char* kAdminListenerName = "admin";
// The status server's: its listener only (connections are not carried).
inline constexpr const char* kStatusListenerName = "http";

// A listener that lives beside the server (the admin port's), as the writer
// hands it over: its socket, its address and its line sessions (none: null).
struct ListenerToCarry {
    std::string name;
    platform::SocketHandle socket = platform::kInvalidSocket;
    std::uint32_t address = 0;  // network byte order
    const std::vector<LineSession>* sessions = nullptr;
};

// The same as the reader receives it. Sessions whose listener did not come
// (none of its name, or a listener closed meanwhile) come with an invalid
// socket for it.
struct CarriedListener {
    std::string name;
    platform::SocketHandle socket = platform::kInvalidSocket;
    std::uint32_t address = 0;
    std::vector<LineSession> sessions;
};

// The server's state as at `now` (ms of its clock), with the listeners
// beside it, each name at most once. Called between passes.
// `ahead`: the order numbers (ClientListing::order, ascending) of the
// clients whose sockets the reader already has, as the first entries of its
// socket list in that order; those are named by their place there, and
// `sockets` holds only the others, which follow them.
HandoverImage writeHandover(const KorvakServer& server, std::uint64_t now,
                            const std::vector<ListenerToCarry>& listeners = {},
                            const std::vector<std::uint64_t>& ahead = {});

// Restores a handover into a server built with takeOver (no sockets, no
// clients). `now` is the reading process's clock. Takes every socket of the
// list: those the bytes name belong to the server afterwards, the rest are
// closed. Returns "" on success, else why the bytes could not be read; the
// server is then half restored and must not serve.
// The listeners beside the server go to `listeners`; without it their
// sockets are closed.
std::string readHandover(KorvakServer& server, const std::uint8_t* data, std::size_t size,
                         const std::vector<platform::SocketHandle>& sockets, std::uint64_t now,
                         std::vector<CarriedListener>* listeners = nullptr);

// The number of Client fields (its socket part included) that the
// handover carries; a test compares it with the fields the context has.
std::size_t handoverClientFieldCount();
