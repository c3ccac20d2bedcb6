// A TCP listener whose connections speak in lines, for operators' tools:
// accepting, reading whole lines within a bound, queueing output within a
// bound, and closing what ends, all without ever waiting. What a line means,
// who may connect and what a session's own timers are belong to the
// protocol on top (the admin port's password and commands).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

struct LineSession {
    platform::SocketHandle socket = platform::kInvalidSocket;
    std::uint32_t address = 0;  // network byte order
    std::string source;         // "a.b.c.d:port", for the audit lines
    bool signedIn = false;      // past the protocol's first step (a password)
    bool peerDone = false;      // the peer will send nothing more
    bool closeWhenSent = false; // ends once its output has left
    bool ended = false;         // to be closed in this pass
    std::uint64_t openedAt = 0;
    std::uint64_t lastLineAt = 0;
    std::string input;          // received, not yet a whole line
    std::string output;         // queued, not yet sent
    // What the protocol on top keeps of the session besides signedIn,
    // carried with it across an upgrade (the admin port: the kinds of event
    // it watches; 0 = none).
    std::uint32_t mode = 0;
    // Who signed in, as the protocol on top names them, carried with the
    // session too ("" = none named).
    std::string who;
    // While set, no line of the session is taken (the protocol is waiting
    // for something of its own, a password check, say).
    bool held = false;
};

struct LineBounds {
    std::size_t maxSessions = 8;
    // A longer line (without its line end) ends the session.
    std::size_t maxLine = 4096;
    // While a session holds this much unsent output, its further lines wait
    // (and are not read from the socket).
    std::size_t outputPause = 256u * 1024;
    // A session holding more than this (output it does not read) is ended.
    std::size_t maxOutput = 4u * 1024 * 1024;
    int backlog = 8;
    int acceptsPerPass = 16;
    // One recv takes at most receiveChunk, one pass at most receivePerPass.
    std::size_t receiveChunk = 4096;
    std::size_t receivePerPass = 16384;
    // Sent to a connection that finds every session taken, before it is closed.
    std::string busyReply;
};

class LineListener {
public:
    class Protocol {
    public:
        virtual ~Protocol() = default;
        // A new connection: false closes it at once, without a word.
        virtual bool admit(std::uint32_t address, std::uint64_t now) = 0;
        // Whether lines are taken now; false leaves them waiting.
        virtual bool takingLines() { return true; }
        virtual void line(LineSession& s, const std::string& line, std::uint64_t now) = 0;
        // A line over the bound: the session closes once `reply` has left.
        virtual std::string lineTooLong(LineSession& s) = 0;
        // The session's output passed maxOutput: it is ended.
        virtual void outputNotRead(LineSession& s) = 0;
        // The protocol's timers of a session not ended; may end it.
        virtual void timers(LineSession& s, std::uint64_t now) = 0;
        // The session is closed in this pass.
        virtual void closing(const LineSession& s) = 0;
    };

    LineListener(const LineBounds& bounds, Protocol& protocol)
        : bounds_(bounds), protocol_(protocol), buffer_(bounds.receiveChunk) {}
    ~LineListener() { close(); }
    LineListener(const LineListener&) = delete;
    LineListener& operator=(const LineListener&) = delete;

    // Listens on address:port (port 0 picks a free one). False with the
    // system's error code when it cannot.
    bool listen(std::uint32_t address, std::uint16_t port, int& error);
    // A listener and sessions carried over from another process.
    void adopt(platform::SocketHandle listener, std::vector<LineSession> sessions);
    // One non-waiting pass: accept, receive, take whole lines, send, check
    // the bounds and timers, close what has ended.
    void poll(std::uint64_t now);
    // Sends what it can of the session's output now; ends it on an error.
    void send(LineSession& s);
    // One last non-waiting try to send what is queued, then every session
    // and the listener are closed.
    void close();

    bool isOpen() const { return listener_ != platform::kInvalidSocket; }
    platform::SocketHandle listener() const { return listener_; }
    std::uint16_t port() const { return port_; }
    const std::vector<LineSession>& sessions() const { return sessions_; }
    // To queue output for sessions outside a line (events for a watcher).
    std::vector<LineSession>& sessions() { return sessions_; }
    const LineBounds& bounds() const { return bounds_; }

private:
    void acceptPending(std::uint64_t now);
    void receive(LineSession& s);
    void takeLines(LineSession& s, std::uint64_t now);

    LineBounds bounds_;
    Protocol& protocol_;
    platform::SocketHandle listener_ = platform::kInvalidSocket;
    std::uint16_t port_ = 0;
    std::vector<LineSession> sessions_;
    std::vector<std::uint8_t> buffer_;  // one recv's bytes
    std::vector<platform::SocketHandle> lookAt_;  // this pass's sessions, for one look
    std::vector<int> readable_;                   // its answers
};
