/*
 * Runs a set of line-speaking TCP connections in non-waiting passes. A poll accepts newcomers,
 * then for each session reads bytes into input, hands whole lines to the protocol, which may queue
 * replies in output, and sends what the socket takes. Sessions end through flags: closeWhenSent
 * stops reading and line taking until output is empty, then ended is set, and the sweep at the end
 * of the pass closes the socket. sessions_ must keep its size and order while the loop runs, since
 * readiness answers are matched by index.
 */
#include "net/line_listener.h"

#include <algorithm>

#include "net/ipv4_text.h"

namespace {

void sendOnce(platform::SocketHandle s, const std::string& text) {
    platform::sendBytes(s, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

bool LineListener::listen(std::uint32_t address, std::uint16_t port, int& error) {
    platform::SocketHandle s = platform::openTcpSocket();
    if (s == platform::kInvalidSocket || !platform::setAddressReuse(s) ||
        !platform::bindToAddress(s, address, port) || !platform::listenOn(s, bounds_.backlog)) {
        // Read before closeSocket, which could replace the error code of the step that failed.
        error = platform::lastSocketError();
        if (s != platform::kInvalidSocket) platform::closeSocket(s);
        return false;
    }
    listener_ = s;
    port_ = platform::boundPort(s);
    return true;
}

void LineListener::adopt(platform::SocketHandle listener, std::vector<LineSession> sessions) {
    listener_ = listener;
    port_ = listener == platform::kInvalidSocket ? 0 : platform::boundPort(listener);
    sessions_ = std::move(sessions);
}

// Sessions closed here get no protocol closing() call. A second call finds no sessions and no
// listener, so the destructor may follow an explicit close.
void LineListener::close() {
    for (LineSession& s : sessions_) {
        if (!s.output.empty()) sendOnce(s.socket, s.output);
        platform::closeSocket(s.socket);
    }
    sessions_.clear();
    if (listener_ != platform::kInvalidSocket) platform::closeSocket(listener_);
    listener_ = platform::kInvalidSocket;
}

void LineListener::poll(std::uint64_t now) {
    acceptPending(now);
    // One look at every session, so an idle one (a watcher) costs no call
    // of its own in a pass; without the look each is read as it comes.
    lookAt_.clear();
    for (const LineSession& s : sessions_) lookAt_.push_back(s.socket);
    readable_.resize(lookAt_.size());
    const bool looked = !lookAt_.empty() &&
                        platform::testReadinessMany(lookAt_.data(), lookAt_.size(), platform::Readiness::Readable,
                                                    readable_.data());
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        LineSession& s = sessions_[i];
        if (!looked || readable_[i] != 0) receive(s);
        // Runs even when nothing was received: lines left in input by held, a full output or
        // takingLines() are taken in a later pass without new bytes.
        takeLines(s, now);
        send(s);
        if (s.ended) continue;
        // Measured after send, so only output the socket would not take counts against the bound.
        if (s.output.size() > bounds_.maxOutput) {
            s.ended = true;
            protocol_.outputNotRead(s);
        } else {
            protocol_.timers(s, now);
        }
    }
    // The predicate does the closing as it selects, once per session; the protocol hears of it
    // when the socket is already closed.
    auto gone = std::remove_if(sessions_.begin(), sessions_.end(), [this](const LineSession& s) {
        if (!s.ended) return false;
        platform::closeSocket(s.socket);
        protocol_.closing(s);
        return true;
    });
    sessions_.erase(gone, sessions_.end());
}

void LineListener::acceptPending(std::uint64_t now) {
    for (int i = 0; i < bounds_.acceptsPerPass; ++i) {
        if (platform::testReadiness(listener_, platform::Readiness::Readable) <= 0) return;
        std::uint32_t address = 0;
        platform::SocketHandle s = platform::acceptConnection(listener_, address);
        if (s == platform::kInvalidSocket) return;
        // Asked before the session limit is checked, so a connection the protocol refuses gets no
        // busy reply, and one turned away as busy has still been through admit.
        if (!protocol_.admit(address, now)) {
            platform::closeSocket(s);
            continue;
        }
        if (sessions_.size() >= bounds_.maxSessions) {
            sendOnce(s, bounds_.busyReply);
            platform::closeSocket(s);
            continue;
        }
        LineSession session;
        session.socket = s;
        session.address = address;
        session.source = dottedQuad(address) + ":" + std::to_string(platform::peerPort(s));
        session.openedAt = now;
        session.lastLineAt = now;
        sessions_.push_back(std::move(session));
    }
}

void LineListener::receive(LineSession& s) {
    // A session that does not read its output is not read either, and
    // input beyond one whole line waits in the socket.
    std::size_t taken = 0;
    // Input of maxLine + 1 bytes is still read, as it may be a full line and its CR with the LF to
    // come. With the default bounds input thus peaks at 4097 + 4096 bytes.
    while (!s.peerDone && !s.ended && !s.closeWhenSent && s.output.size() < bounds_.outputPause &&
           s.input.size() <= bounds_.maxLine + 1 && taken < bounds_.receivePerPass) {
        platform::IoResult r = platform::receiveBytes(s.socket, buffer_.data(), buffer_.size());
        if (r.wouldBlock) return;
        if (!r.ok) {
            s.ended = true;
            return;
        }
        if (r.bytes == 0) {
            s.peerDone = true;  // what it sent before still gets its replies
            return;
        }
        s.input.append(reinterpret_cast<const char*>(buffer_.data()), r.bytes);
        taken += r.bytes;
    }
}

void LineListener::takeLines(LineSession& s, std::uint64_t now) {
    const std::size_t maxLine = bounds_.maxLine;
    std::size_t start = 0;
    bool tooLong = false;
    // Tested again before each line, because line() may end or hold the session, ask for its close
    // or fill its output.
    while (!s.ended && !s.held && !s.closeWhenSent && s.output.size() < bounds_.outputPause &&
           protocol_.takingLines()) {
        const std::size_t end = s.input.find('\n', start);
        if (end == std::string::npos) break;
        std::size_t length = end - start;
        // For "abc\r\n" end is 4 and length drops from 4 to 3, so the CR neither reaches the
        // protocol nor counts against maxLine.
        if (length > 0 && s.input[end - 1] == '\r') --length;  // CR LF
        if (length > maxLine) {
            tooLong = true;
            break;
        }
        const std::string line = s.input.substr(start, length);
        start = end + 1;
        s.lastLineAt = now;
        protocol_.line(s, line, now);
    }
    s.input.erase(0, start);
    // The rest has no line end yet; past the bound (a CR may still follow
    // the last byte allowed) it can never become a line.
    const std::size_t n = s.input.size();
    // A line end still in input means whole lines are only waiting, so size alone proves nothing.
    // Without one, at maxLine 4096, 4097 bytes pass only if the last is a CR, and 4098 never do.
    if (!tooLong && s.input.find('\n') == std::string::npos)
        tooLong = n > maxLine + 1 || (n == maxLine + 1 && s.input.back() != '\r');
    // Lines before the long one have already been handed over; the rest is discarded, and the
    // session lives on only to send its output.
    if (tooLong && !s.closeWhenSent && !s.ended) {
        s.input.clear();
        s.closeWhenSent = true;
        s.output += protocol_.lineTooLong(s);
    } else if (s.peerDone && s.input.find('\n') == std::string::npos) {
        s.closeWhenSent = true;  // nothing more will come: done once the replies are out
    }
}

void LineListener::send(LineSession& s) {
    std::size_t sent = 0;
    while (sent < s.output.size() && !s.ended) {
        platform::IoResult r = platform::sendBytes(
            s.socket, reinterpret_cast<const std::uint8_t*>(s.output.data()) + sent,
            s.output.size() - sent);
        if (r.wouldBlock) break;
        if (!r.ok) {
            s.ended = true;
            break;
        }
        sent += r.bytes;
    }
    s.output.erase(0, sent);
    // Also reached with nothing queued, so a session marked closeWhenSent with no output ends in
    // the same pass.
    if (s.output.empty() && s.closeWhenSent) s.ended = true;
}
