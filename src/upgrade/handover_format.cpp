// Writing and reading the handover. The bytes are a header and a list of
// records (server, clients, player records, bans, duels, end); a record is a
// list of numbered fields, so a reader takes the fields it knows and a field
// a newer writer added is refused by number instead of misread. Each kind of
// record lists its fields once, in one function used by both directions.
#include "upgrade/handover_format.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <type_traits>

#include "core/korvak_server.h"
#include "staff/staff_file.h"

namespace {

constexpr char kMagic[8] = {'K', 'R', 'V', 'K', 'H', 'O', 'V', 'R'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 4;
// Record kinds.
constexpr std::uint8_t kRecordServer = 1;
constexpr std::uint8_t kRecordClient = 2;
constexpr std::uint8_t kRecordPlayer = 3;
constexpr std::uint8_t kRecordBan = 4;
constexpr std::uint8_t kRecordDuel = 5;
// The shared database's writer (one record), then its unwritten changes.
constexpr std::uint8_t kRecordSharedWriter = 6;
constexpr std::uint8_t kRecordSharedChange = 7;
// A line session of a listener beside the server; a listener beside the
// server (version 3 on; version 2 had the admin port's in the server record).
constexpr std::uint8_t kRecordLineSession = 8;
constexpr std::uint8_t kRecordListener = 9;
// A shared account (version 4 on).
constexpr std::uint8_t kRecordAccount = 10;
// An address with failed password logins or a login lock (version 5 on).
constexpr std::uint8_t kRecordLoginLock = 11;
// The staff (version 6 on): the roles, people and tokens in the staff
// file's own form, which the new process reads as it reads the file.
constexpr std::uint8_t kRecordStaff = 12;
constexpr std::uint8_t kRecordEnd = 0xFF;

// Why a client's connection ended travels as one number, as every version
// has written it: the number of its cause, or for a failed send or recv the
// OS's code in its place.
struct CauseCode {
    CloseCause cause;
    std::int32_t code;
};
constexpr CauseCode kCauseCodes[] = {
    {CloseCause::open, 0},         {CloseCause::peerClosed, 1},  {CloseCause::exception, 2},
    {CloseCause::afterFlush, 3},   {CloseCause::outputLimit, -1}, {CloseCause::inputLimit, -2},
    {CloseCause::kickStalled, -3}, {CloseCause::slowReader, -4}, {CloseCause::outputTotal, -5},
};

std::int32_t closeCode(CloseCause cause, int osError) {
    if (cause == CloseCause::socketError) return osError;
    for (const CauseCode& c : kCauseCodes)
        if (c.cause == cause) return c.code;
    return 0;
}

// False for a number that is the OS's code. One of the OS's codes that is
// also a cause's number comes back as that cause, as it always has.
bool causeOfCode(std::int32_t code, CloseCause& cause) {
    for (const CauseCode& c : kCauseCodes)
        if (c.code == code) {
            cause = c.cause;
            return true;
        }
    return false;
}
// A socket index that names no socket (a server without a listener).
constexpr std::uint32_t kNoSocket = 0xFFFFFFFFu;
// Time fields: a flag byte, then the signed ms from the writer's clock.
constexpr std::uint8_t kTimeNever = 0;  // the field held 0 ("never")
constexpr std::uint8_t kTimeSet = 1;
// Offsets further than this from the writer's clock are damage (about 142
// years); it keeps the arithmetic far from overflow.
constexpr std::int64_t kMaxTimeOffset = std::int64_t{1} << 52;

// ---------------------------------------------------------------- writing

// The handover's bytes as they are written. Ten thousand client records of
// some forty fields each are written while every client waits, so a field
// costs a bounds check and a few stores, not a vector resize per number.
class Out {
public:
    explicit Out(std::size_t expected) : buf_(expected) {}
    void u8(std::uint8_t v) { *grow(1) = v; }
    void le(std::uint64_t v, int size) {
        std::uint8_t* p = grow(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void raw(const void* p, std::size_t n) {
        if (n != 0) std::memcpy(grow(n), p, n);
    }
    // A record: its kind, a length filled in by endRecord, its fields.
    void beginRecord(std::uint8_t kind) {
        u8(kind);
        recordStart_ = pos_;
        le(0, 4);
    }
    void endRecord() {
        std::uint64_t len = pos_ - recordStart_ - 4;
        for (int i = 0; i < 4; ++i)
            buf_[recordStart_ + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
    }
    void fieldHeader(std::uint16_t id, std::size_t len) {
        std::uint8_t* p = grow(6);
        p[0] = static_cast<std::uint8_t>(id);
        p[1] = static_cast<std::uint8_t>(id >> 8);
        for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(len) >> (8 * i));
    }
    // The bytes written, handed over.
    std::vector<std::uint8_t> take() {
        buf_.resize(pos_);
        return std::move(buf_);
    }

private:
    std::uint8_t* grow(std::size_t n) {
        if (buf_.size() - pos_ < n) buf_.resize(std::max(buf_.size() * 2, pos_ + n));
        std::uint8_t* p = buf_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::vector<std::uint8_t> buf_;  // sized ahead; the first pos_ bytes are written
    std::size_t pos_ = 0;
    std::size_t recordStart_ = 0;
};

class FieldWriter {
public:
    FieldWriter(Out& out, std::uint64_t now) : out_(out), now_(now) {}

    // A field the adopting server makes afresh: not written.
    template <typename T>
    void rebuilt(const T&) {}

    template <typename T>
    void number(std::uint16_t id, const T& v) {
        out_.fieldHeader(id, sizeof(T));
        out_.le(static_cast<std::uint64_t>(v), sizeof(T));
    }
    void closeCause(std::uint16_t id, const CloseCause& cause, const int& osError) {
        number(id, closeCode(cause, osError));
    }
    void text(std::uint16_t id, const std::string& s) {
        out_.fieldHeader(id, s.size());
        out_.raw(s.data(), s.size());
    }
    void bytes(std::uint16_t id, const std::vector<std::uint8_t>& b) {
        out_.fieldHeader(id, b.size());
        out_.raw(b.data(), b.size());
    }
    // The whole stream still to send, its shared pieces copied in place.
    void output(std::uint16_t id, const std::vector<std::uint8_t>& own, const SharedOutput& shared) {
        out_.fieldHeader(id, own.size() + shared.bytes);
        std::size_t from = 0;
        for (const SharedOutput::Piece& p : shared.pieces) {
            out_.raw(own.data() + from, p.at - from);
            out_.raw(p.bytes->data() + p.done, p.bytes->size() - p.done);
            from = p.at;
        }
        out_.raw(own.data() + from, own.size() - from);
    }
    // Only what has not been cut into frames yet.
    void input(std::uint16_t id, const std::vector<std::uint8_t>& b, const std::size_t& consumed) {
        std::size_t from = consumed < b.size() ? consumed : b.size();
        out_.fieldHeader(id, b.size() - from);
        out_.raw(b.data() + from, b.size() - from);
    }
    void chain(std::uint16_t id, const std::array<std::uint8_t, 20>& a) {
        out_.fieldHeader(id, a.size());
        out_.raw(a.data(), a.size());
    }
    void medalSet(std::uint16_t id, const std::set<std::uint16_t>& codes) {
        out_.fieldHeader(id, codes.size() * 2);
        for (std::uint16_t c : codes) out_.le(c, 2);
    }
    template <std::size_t N>
    void counts(std::uint16_t id, const std::array<std::uint64_t, N>& a) {
        out_.fieldHeader(id, N * 8);
        for (std::uint64_t v : a) out_.le(v, 8);
    }
    void real(std::uint16_t id, const double& v) {
        out_.fieldHeader(id, 8);
        out_.le(std::bit_cast<std::uint64_t>(v), 8);
    }
    void time(std::uint16_t id, const std::uint64_t& t) {
        out_.fieldHeader(id, 9);
        if (t == 0) {
            out_.u8(kTimeNever);
            out_.le(0, 8);
            return;
        }
        out_.u8(kTimeSet);
        std::int64_t offset = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(now_);
        out_.le(static_cast<std::uint64_t>(offset), 8);
    }
    // Times that are never 0, as offsets from the writer's clock.
    void times(std::uint16_t id, const std::vector<std::uint64_t>& ts) {
        out_.fieldHeader(id, ts.size() * 8);
        for (std::uint64_t t : ts)
            out_.le(static_cast<std::uint64_t>(static_cast<std::int64_t>(t) -
                                               static_cast<std::int64_t>(now_)),
                    8);
    }

private:
    Out& out_;
    std::uint64_t now_;
};

// ---------------------------------------------------------------- reading

struct Span {
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
};

std::uint64_t decodeLe(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// The fields of one record, taken one by one by the record's field list.
class FieldReader {
public:
    // A field the adopting server makes afresh: nothing to read.
    template <typename T>
    void rebuilt(T&) {}

    // Splits a record body into fields; false (with error set) when the
    // body is damaged or names a field twice.
    bool parse(Span body, const char* what) {
        what_ = what;
        std::size_t pos = 0;
        while (pos < body.n) {
            if (body.n - pos < 6) return fail("a field header is cut off");
            auto id = static_cast<std::uint16_t>(decodeLe(body.p + pos, 2));
            std::uint64_t len = decodeLe(body.p + pos + 2, 4);
            pos += 6;
            if (len > body.n - pos) return fail("field " + std::to_string(id) + " runs past its record");
            if (id >= kFieldTable) return fail("field " + std::to_string(id) + " is unknown here");
            if (present_[id]) return fail("field " + std::to_string(id) + " appears twice");
            present_[id] = true;
            spans_[id] = RawSpan{body.p + pos, static_cast<std::size_t>(len)};
            pos += static_cast<std::size_t>(len);
        }
        return true;
    }

    void setTimeBase(std::uint64_t base) { base_ = base; }
    bool has(std::uint16_t id) const { return id < kFieldTable && present_[id]; }

    template <typename T>
    void number(std::uint16_t id, T& v) {
        Span f;
        if (!take(id, f, sizeof(T))) return;
        std::uint64_t raw = decodeLe(f.p, sizeof(T));
        if constexpr (std::is_same_v<T, bool>) {
            if (raw > 1) {
                fail("field " + std::to_string(id) + " is not 0 or 1");
                return;
            }
            v = raw != 0;
        } else {
            v = static_cast<T>(raw);
        }
    }
    void closeCause(std::uint16_t id, CloseCause& cause, int& osError) {
        std::int32_t code = 0;
        number(id, code);
        if (!has(id)) return;
        osError = 0;
        if (!causeOfCode(code, cause)) {
            cause = CloseCause::socketError;
            osError = code;
        }
    }
    void text(std::uint16_t id, std::string& s) {
        Span f;
        if (take(id, f)) s.assign(reinterpret_cast<const char*>(f.p), f.n);
    }
    void bytes(std::uint16_t id, std::vector<std::uint8_t>& b) {
        Span f;
        if (take(id, f)) b.assign(f.p, f.p + f.n);
    }
    void output(std::uint16_t id, std::vector<std::uint8_t>& own, SharedOutput& shared) {
        shared = SharedOutput{};
        bytes(id, own);
    }
    void input(std::uint16_t id, std::vector<std::uint8_t>& b, std::size_t& consumed) {
        Span f;
        if (!take(id, f)) return;
        b.assign(f.p, f.p + f.n);
        consumed = 0;
    }
    void chain(std::uint16_t id, std::array<std::uint8_t, 20>& a) {
        Span f;
        if (take(id, f, a.size())) std::memcpy(a.data(), f.p, a.size());
    }
    void medalSet(std::uint16_t id, std::set<std::uint16_t>& codes) {
        Span f;
        if (!take(id, f)) return;
        if (f.n % 2 != 0) {
            fail("field " + std::to_string(id) + " has an odd length");
            return;
        }
        codes.clear();
        for (std::size_t i = 0; i < f.n; i += 2)
            codes.insert(static_cast<std::uint16_t>(decodeLe(f.p + i, 2)));
    }
    // A newer server may count more kinds; an older handover's missing ones
    // stay 0.
    template <std::size_t N>
    void counts(std::uint16_t id, std::array<std::uint64_t, N>& a) {
        Span f;
        if (!take(id, f)) return;
        if (f.n % 8 != 0 || f.n > N * 8) {
            fail("field " + std::to_string(id) + " has length " + std::to_string(f.n));
            return;
        }
        for (std::size_t i = 0; i < f.n / 8; ++i) a[i] = decodeLe(f.p + 8 * i, 8);
    }
    void real(std::uint16_t id, double& v) {
        Span f;
        if (take(id, f, 8)) v = std::bit_cast<double>(decodeLe(f.p, 8));
    }
    // Back from an offset to a time of this process's clock; never 0, which
    // would read as "never".
    void time(std::uint16_t id, std::uint64_t& t) {
        Span f;
        if (!take(id, f, 9)) return;
        if (f.p[0] == kTimeNever) {
            t = 0;
            return;
        }
        auto offset = static_cast<std::int64_t>(decodeLe(f.p + 1, 8));
        if (f.p[0] != kTimeSet || offset > kMaxTimeOffset || offset < -kMaxTimeOffset) {
            fail("field " + std::to_string(id) + " is not a time");
            return;
        }
        std::int64_t v = static_cast<std::int64_t>(base_) + offset;
        t = v < 1 ? 1 : static_cast<std::uint64_t>(v);
    }
    // At most `most` of them; longer is damage.
    void times(std::uint16_t id, std::vector<std::uint64_t>& ts, std::size_t most) {
        Span f;
        if (!take(id, f)) return;
        if (f.n % 8 != 0 || f.n / 8 > most) {
            fail("field " + std::to_string(id) + " has length " + std::to_string(f.n));
            return;
        }
        ts.clear();
        for (std::size_t i = 0; i < f.n; i += 8) {
            auto offset = static_cast<std::int64_t>(decodeLe(f.p + i, 8));
            if (offset > kMaxTimeOffset || offset < -kMaxTimeOffset) {
                fail("field " + std::to_string(id) + " is not a list of times");
                return;
            }
            std::int64_t v = static_cast<std::int64_t>(base_) + offset;
            ts.push_back(v < 1 ? 1 : static_cast<std::uint64_t>(v));
        }
    }

    // Every field must have been taken: one that was not is one this
    // server does not know.
    bool finish() {
        if (!error.empty()) return false;
        for (std::size_t id = 0; id < kFieldTable; ++id)
            if (present_[id] && !taken_[id]) return fail("field " + std::to_string(id) + " is unknown here");
        return true;
    }

    std::string error;

private:
    bool take(std::uint16_t id, Span& out, std::size_t exactSize = SIZE_MAX) {
        if (!error.empty()) return false;
        if (!has(id)) return false;  // an older writer: the value stays
        taken_[id] = true;
        const RawSpan& f = spans_[id];
        if (exactSize != SIZE_MAX && f.n != exactSize) {
            fail("field " + std::to_string(id) + " has length " + std::to_string(f.n));
            return false;
        }
        out = Span{f.p, f.n};
        return true;
    }
    bool fail(const std::string& why) {
        if (error.empty()) error = std::string(what_) + " record: " + why;
        return false;
    }

    // Field numbers stay below this; a table by number keeps the reading of
    // ten thousand client records cheap. Entries count only where present_.
    static constexpr std::size_t kFieldTable = 128;
    struct RawSpan {
        const std::uint8_t* p;
        std::size_t n;
    };

    const char* what_ = "";
    RawSpan spans_[kFieldTable];
    std::bitset<kFieldTable> present_;
    std::bitset<kFieldTable> taken_;
    std::uint64_t base_ = 0;
};

// ------------------------------------------------------- the field lists
//
// One function per record kind. Numbers are stable: a field keeps its
// number for ever, a new one takes the next free number (and the version
// goes up).

// Who made a ban, when, and when it ends (version 5 on; an older handover's
// bans are permanent bans of unknown origin). From field number First on.
template <std::uint16_t First, typename V, typename B>
void banDetailFields(V& v, B& ban) {
    v.number(First, ban.createdUnixMs);
    v.text(First + 1, ban.by);
    v.number(First + 2, ban.untilUnixMs);
}

template <typename V, typename C>
void sharedWriterFields(V& v, C& c) {
    v.number(1, c.writer);
    v.number(2, c.lastSeq);
}

// An account's fields, numbered from `first`: in its own record and in a
// shared change.
template <typename V, typename A>
void accountFields(V& v, A& a, std::uint16_t first) {
    v.text(first, a.hash);
    v.number(static_cast<std::uint16_t>(first + 1), a.changedUnixMs);
    v.text(static_cast<std::uint16_t>(first + 2), a.changedBy);
}

template <typename V, typename C>
void sharedChangeFields(V& v, C& c) {
    v.number(1, c.kind);
    v.text(2, c.key);
    v.text(3, c.ban.reason);
    v.number(4, c.value);
    v.number(5, c.seq);
    accountFields(v, c.account, 6);
    banDetailFields<9>(v, c.ban);
}

// Fields 1 to 4 of the server record are the clock, the sockets and the
// random sequence, written and read by hand; `kept` holds the kept state's
// save flags, which it gives and takes whole.
template <typename V, typename S, typename K>
void serverFields(V& v, S& s, K& kept) {
    v.number(10, s.nextClientId);
    v.time(11, s.lastReloadTime);
    v.time(12, s.world.nextSpaceshipTime);
    v.time(13, s.world.lastAnnounceTime);
    v.number(14, s.world.weather);
    v.number(15, s.world.targetWeather);
    v.time(16, s.lastStatusTime);
    v.number(17, s.world.killsDisabled);
    v.text(18, s.chatLog);
    v.time(19, s.startedAt);
    v.number(20, s.counters.loginsGuest);
    v.number(21, s.counters.loginsRegistered);
    v.number(22, s.counters.loginsRefused);
    v.counts(23, s.counters.kicks);
    v.number(24, s.counters.chatLines);
    v.counts(25, s.counters.passes.counts);
    v.real(26, s.counters.passes.sumSeconds);
    v.number(27, s.counters.passes.passes);
    v.number(28, s.refusedForDescriptors);
    v.number(29, s.refusalsReported);
    v.time(30, s.lastRefusalReport);
    v.number(31, s.longestPassMs);
    v.number(32, s.slowPasses);
    v.number(33, s.slowPassesReported);
    v.number(34, s.longestSinceReport);
    v.time(35, s.lastSlowPassReport);
    v.number(36, s.slowReaderEnds);
    v.number(37, s.outputTotalEnds);
    v.number(38, s.chatLogFailing);
    v.number(39, s.chatLogDroppedLines);
    v.number(40, kept.bansUnsaved);
    v.number(41, kept.bansFailing);
    v.number(42, kept.recordsUnsaved);
    v.number(43, kept.recordsFailing);
    v.number(44, s.bytesSent);
    v.number(45, s.bytesReceived);
    v.number(46, s.loginLocks.totals.locks);
    v.number(47, s.loginLocks.totals.refused);
    v.number(48, s.loginLocks.totals.refusedReported);
}

// Field 1 of a client record is its socket's index.
template <typename V, typename C>
void clientFields(V& v, C& c) {
    v.output(2, c.outBuffer, c.sharedOut);
    v.input(3, c.inBuffer, c.inConsumed);
    v.number(4, c.closing);
    v.closeCause(5, c.closeCause, c.osError);
    v.text(6, c.name);
    v.text(7, c.clanTag);
    v.number(8, c.registered);
    v.number(9, c.side);
    v.number(10, c.loginInfo);
    v.number(11, c.id);
    v.number(12, c.udpAddress);
    v.number(13, c.udpPort);
    v.number(14, c.kills);
    v.number(15, c.clientVariant);
    v.number(16, c.language);
    v.number(17, c.isAdmin);
    v.number(18, c.duelRole);
    v.number(19, c.inDuel);
    v.number(20, c.authOk);
    v.number(21, c.isRealmAdmin);
    v.number(22, c.nameHash);
    v.time(23, c.lastActivity);
    v.time(24, c.lastStateSent);
    v.time(25, c.lastKeySent);
    v.number(26, c.udpAssociated);
    v.number(27, c.key);
    v.number(28, c.loggedIn);
    v.chain(29, c.authChain);
    v.time(30, c.chatClock);
    v.text(31, c.realm);
    v.number(32, c.lastWhisperFrom);
    v.number(33, c.peerAddress);
    v.time(34, c.kickedAt);
    v.number(35, c.kickLinesThisPass);
    v.time(36, c.slowSince);
    v.time(37, c.connectedAt);
    // Bookkeeping of the passes, made afresh when the connection is adopted.
    v.rebuilt(c.listing);
    v.rebuilt(c.turn);
    v.rebuilt(c.nameKey);  // the name index files the connection when it is adopted
    v.rebuilt(c.nameSlot);
    // Not carried, so the format stays as it is: a kicked connection taken
    // over ends as "kicked", whatever its kick was.
    v.rebuilt(c.endReason);
}

template <typename V, typename R>
void playerFields(V& v, R& r) {
    v.number(2, r.totalKills);
    v.medalSet(3, r.earnedMedals);
}

// Field 1 of a line session record is its socket's index, field 11 the
// name of its listener (absent: the admin port's).
template <typename V, typename A>
void lineSessionFields(V& v, A& a) {
    v.number(2, a.address);
    v.text(3, a.source);
    v.number(4, a.signedIn);
    v.number(5, a.peerDone);
    v.number(6, a.closeWhenSent);
    v.time(7, a.openedAt);
    v.time(8, a.lastLineAt);
    v.text(9, a.input);
    v.text(10, a.output);
}

template <typename V, typename D>
void duelFields(V& v, D& d) {
    v.text(1, d.firstName);
    v.text(2, d.secondName);
    v.number(3, d.firstScore);
    v.number(4, d.secondScore);
    v.number(5, d.state);
    v.number(6, d.targetScore);
}

// Counts the fields a field list names.
struct FieldCounter {
    std::size_t n = 0;
    template <typename T>
    void number(std::uint16_t, const T&) { ++n; }
    void text(std::uint16_t, const std::string&) { ++n; }
    void bytes(std::uint16_t, const std::vector<std::uint8_t>&) { ++n; }
    // The output buffer and its shared pieces: two fields.
    void output(std::uint16_t, const std::vector<std::uint8_t>&, const SharedOutput&) { n += 2; }
    // The input buffer and its consumed offset: two fields.
    void input(std::uint16_t, const std::vector<std::uint8_t>&, const std::size_t&) { n += 2; }
    void chain(std::uint16_t, const std::array<std::uint8_t, 20>&) { ++n; }
    // The cause and the OS's code: two fields.
    void closeCause(std::uint16_t, const CloseCause&, const int&) { n += 2; }
    void time(std::uint16_t, const std::uint64_t&) { ++n; }
    template <typename T>
    void rebuilt(const T&) { ++n; }
};

}  // namespace

std::size_t handoverClientFieldCount() {
    FieldCounter counter;
    const Client c;
    clientFields(counter, c);
    // The socket, field 1, and the output account, which the new server
    // builds afresh when it adopts the connection.
    return counter.n + 2;
}

HandoverImage writeHandover(const KorvakServer& server, std::uint64_t now,
                            const std::vector<ListenerToCarry>& listeners,
                            const std::vector<std::uint64_t>& ahead) {
    HandoverImage image;
    // About what the connections need, so the buffer is not moved again and
    // again while it grows.
    Out out(4096 + server.chatLog.size() + server.clients.size() * 512);
    out.raw(kMagic, sizeof kMagic);
    out.le(kHandoverVersion, 4);

    auto socketIndex = [&](platform::SocketHandle s) -> std::uint32_t {
        if (s == platform::kInvalidSocket) return kNoSocket;
        image.sockets.push_back(s);
        return static_cast<std::uint32_t>(ahead.size() + image.sockets.size() - 1);
    };
    // A client whose socket went ahead is named by its place among those.
    auto clientSocketIndex = [&](const Client& c) -> std::uint32_t {
        auto at = std::lower_bound(ahead.begin(), ahead.end(), c.listing.order);
        if (at != ahead.end() && *at == c.listing.order) return static_cast<std::uint32_t>(at - ahead.begin());
        return socketIndex(c.socket);
    };

    FieldWriter w(out, now);
    out.beginRecord(kRecordServer);
    w.number(1, now);
    w.number(2, socketIndex(server.listenSocket));
    w.number(3, socketIndex(server.udpSocket));
    w.number(4, server.random.state());
    const kept::CarriedFlags keptFlags = server.kept.carriedFlags();
    serverFields(w, server, keptFlags);
    out.endRecord();
    for (const ListenerToCarry& l : listeners) {
        if (l.socket == platform::kInvalidSocket) continue;
        out.beginRecord(kRecordListener);
        w.text(1, l.name);
        w.number(2, socketIndex(l.socket));
        w.number(3, l.address);
        out.endRecord();
    }

    for (const auto& c : server.clients) {
        out.beginRecord(kRecordClient);
        w.number(1, clientSocketIndex(*c));
        clientFields(w, *c);
        out.endRecord();
    }
    for (const auto& [key, record] : server.kept.records()) {
        out.beginRecord(kRecordPlayer);
        w.text(1, key);
        playerFields(w, record);
        out.endRecord();
    }
    for (const auto& [key, ban] : server.kept.bans()) {
        out.beginRecord(kRecordBan);
        w.text(1, key);
        w.text(2, ban.reason);
        banDetailFields<3>(w, ban);
        out.endRecord();
    }
    // In address order, so the same state always makes the same bytes.
    std::vector<std::pair<std::uint32_t, const moderation::LoginLocks::Entry*>> locks;
    for (const auto& [address, entry] : server.loginLocks.entries())
        locks.emplace_back(address, &entry);
    std::sort(locks.begin(), locks.end());
    for (const auto& [address, entry] : locks) {
        out.beginRecord(kRecordLoginLock);
        w.number(1, address);
        w.time(2, entry->lockedUntil);
        w.times(3, entry->failures);
        out.endRecord();
    }
    for (const auto& duel : server.duels) {
        out.beginRecord(kRecordDuel);
        duelFields(w, duel);
        out.endRecord();
    }
    for (const auto& [key, account] : server.kept.accounts()) {
        out.beginRecord(kRecordAccount);
        w.text(1, key);
        accountFields(w, account, 2);
        out.endRecord();
    }
    if (const store::SharedStore* shared = server.kept.sharedStore()) {
        store::SharedStoreCarry carry = shared->carry();
        out.beginRecord(kRecordSharedWriter);
        sharedWriterFields(w, carry);
        out.endRecord();
        for (const store::StoreChange& c : carry.changes) {
            out.beginRecord(kRecordSharedChange);
            sharedChangeFields(w, c);
            out.endRecord();
        }
    }
    if (server.staff.on) {
        out.beginRecord(kRecordStaff);
        w.text(1, staff::staffFileText(server.staff.book));
        out.endRecord();
    }
    for (const ListenerToCarry& l : listeners) {
        if (l.socket == platform::kInvalidSocket || !l.sessions) continue;
        for (const LineSession& session : *l.sessions) {
            out.beginRecord(kRecordLineSession);
            w.number(1, socketIndex(session.socket));
            lineSessionFields(w, session);
            w.text(11, l.name);
            // Only where set, so a handover without it still reads in a
            // server that predates it.
            if (session.mode != 0) w.number(12, session.mode);
            if (!session.who.empty()) w.text(13, session.who);
            out.endRecord();
        }
    }
    out.beginRecord(kRecordEnd);
    out.endRecord();
    image.bytes = out.take();
    return image;
}

namespace {

// The reading side of one handover: the records in order, and which of the
// sockets they have taken.
class Restore {
public:
    Restore(KorvakServer& server, const std::vector<platform::SocketHandle>& sockets,
            std::uint64_t now, std::vector<CarriedListener>* listeners)
        : server_(server),
          sockets_(sockets),
          used_(sockets.size(), false),
          now_(now),
          listeners_(listeners) {}

    std::string run(const std::uint8_t* data, std::size_t size) {
        if (size > kMaxHandoverBytes) return "the handover is larger than any server writes";
        if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0)
            return "not a handover (no header)";
        auto version = static_cast<std::uint32_t>(decodeLe(data + sizeof kMagic, 4));
        version_ = version;
        if (version > kHandoverVersion)
            return "handover version " + std::to_string(version) + " is newer than this server's " +
                   std::to_string(kHandoverVersion);
        if (version < kOldestHandoverVersion)
            return "handover version " + std::to_string(version) + " is too old for this server";

        std::size_t pos = kHeaderSize;
        bool sawServer = false;
        for (;;) {
            if (size - pos < 5) return "the handover ends before its end record";
            std::uint8_t kind = data[pos];
            std::uint64_t len = decodeLe(data + pos + 1, 4);
            pos += 5;
            if (len > size - pos) return "a record runs past the end of the handover";
            Span body{data + pos, static_cast<std::size_t>(len)};
            pos += static_cast<std::size_t>(len);
            if (kind == kRecordEnd) {
                if (!sawServer) return "the handover has no server record";
                if (pos != size) return "bytes follow the end record";
                if (sawShared_) server_.kept.restoreQueue(std::move(shared_));
                server_.loginLocks.restore(std::move(locks_));
                return "";
            }
            if ((kind == kRecordServer) == sawServer)
                return sawServer ? "a second server record" : "the first record is not the server's";
            std::string error;
            switch (kind) {
                case kRecordServer: error = readServer(body); break;
                case kRecordClient: error = readClient(body); break;
                case kRecordPlayer: error = readPlayer(body); break;
                case kRecordBan: error = readBan(body); break;
                case kRecordDuel: error = readDuel(body); break;
                case kRecordSharedWriter: error = readSharedWriter(body); break;
                case kRecordSharedChange: error = readSharedChange(body); break;
                case kRecordListener: error = readListener(body); break;
                case kRecordLineSession: error = readLineSession(body); break;
                case kRecordAccount: error = readAccount(body); break;
                case kRecordLoginLock: error = readLoginLock(body); break;
                case kRecordStaff: error = readStaff(body); break;
                default: error = "record kind " + std::to_string(kind) + " is unknown here";
            }
            if (!error.empty()) return error;
            sawServer = true;
        }
    }

    // Sockets no record took are closed.
    void closeUnused() {
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (used_[i]) continue;
            // One that came ahead for a client gone since is watched already.
            server_.forgetAhead(sockets_[i]);
            platform::closeSocket(sockets_[i]);
        }
    }

private:
    // Marks socket `index` taken; false when it names none or one already taken.
    bool takeSocket(std::uint32_t index, platform::SocketHandle& s) {
        if (index >= sockets_.size() || used_[index]) return false;
        used_[index] = true;
        s = sockets_[index];
        return true;
    }

    std::string readServer(Span body) {
        FieldReader f;
        if (!f.parse(body, "server")) return f.error;
        std::uint64_t written = 0;
        std::uint32_t listener = kNoSocket;
        std::uint32_t udp = kNoSocket;
        std::uint32_t randomState = server_.random.state();
        if (!f.has(1)) return "server record: no clock";
        f.number(1, written);
        f.number(2, listener);
        f.number(3, udp);
        f.number(4, randomState);
        std::uint32_t adminListener = kNoSocket;
        std::uint32_t adminAddress = 0;
        f.number(60, adminListener);
        f.number(61, adminAddress);
        // The monotonic clock runs on across the handover, so the writer's
        // times hold as they are; a reader whose clock is behind the
        // writer's (another machine, a test) keeps the offsets instead.
        timeBase_ = written < now_ ? written : now_;
        f.setTimeBase(timeBase_);
        // A field the writer did not give leaves the flag as this process has it.
        kept::CarriedFlags keptFlags = server_.kept.carriedFlags();
        serverFields(f, server_, keptFlags);
        if (!f.finish()) return f.error;
        platform::SocketHandle s = platform::kInvalidSocket;
        if (listener != kNoSocket) {
            if (!takeSocket(listener, s)) return "server record: no such listening socket";
            server_.adoptListener(s);
        }
        if (udp != kNoSocket) {
            if (!takeSocket(udp, s)) return "server record: no such UDP socket";
            server_.udpSocket = s;
        }
        // Where version 2 had the admin port's listener. Without anyone to
        // take the listeners, their sockets are closed.
        if (adminListener != kNoSocket) {
            if (!takeSocket(adminListener, s)) return "server record: no such admin socket";
            if (listeners_) {
                CarriedListener& l = listenerNamed(kAdminListenerName);
                l.socket = s;
                l.address = adminAddress;
            } else {
                platform::closeSocket(s);
            }
            namedListeners_.insert(kAdminListenerName);
        }
        server_.random.setState(randomState);
        server_.listCache.indexAgain();
        // Older writers kept no accounts: then the cache's stay.
        server_.kept.restoreBegin(keptFlags, version_ >= 4);
        return "";
    }

    std::string readClient(Span body) {
        FieldReader f;
        if (!f.parse(body, "client")) return f.error;
        f.setTimeBase(timeBase_);
        auto c = std::make_unique<Client>();
        std::uint32_t index = kNoSocket;
        if (!f.has(1)) return "client record: no socket";
        f.number(1, index);
        clientFields(f, *c);
        if (!f.finish()) return f.error;
        if (!takeSocket(index, c->socket)) return "client record: no such socket";
        // Admitted by the old process: counted, never refused here.
        server_.countAddress(*c);
        server_.adoptClient(std::move(c));
        return "";
    }

    std::string readPlayer(Span body) {
        FieldReader f;
        if (!f.parse(body, "player")) return f.error;
        std::string key;
        PlayerRecord record;
        f.text(1, key);
        playerFields(f, record);
        if (!f.finish()) return f.error;
        server_.kept.apply(store::StoreChange::wholeRecord(std::move(key), std::move(record)),
                           kept::Origin::handover);
        return "";
    }

    std::string readBan(Span body) {
        FieldReader f;
        if (!f.parse(body, "ban")) return f.error;
        std::string key;
        std::string reason;
        f.text(1, key);
        f.text(2, reason);
        store::BanEntry ban;
        banDetailFields<3>(f, ban);
        if (!f.finish()) return f.error;
        ban.reason = std::move(reason);
        server_.kept.apply(store::StoreChange::banned(std::move(key), std::move(ban)),
                           kept::Origin::handover);
        return "";
    }

    std::string readAccount(Span body) {
        FieldReader f;
        if (!f.parse(body, "account")) return f.error;
        std::string key;
        Account account;
        f.text(1, key);
        accountFields(f, account, 2);
        if (!f.finish()) return f.error;
        server_.kept.apply(store::StoreChange::accountSet(std::move(key), std::move(account)),
                           kept::Origin::handover);
        return "";
    }

    std::string readLoginLock(Span body) {
        FieldReader f;
        if (!f.parse(body, "login lock")) return f.error;
        f.setTimeBase(timeBase_);
        std::uint32_t address = 0;
        moderation::LoginLocks::Entry entry;
        if (!f.has(1)) return "login lock record: no address";
        f.number(1, address);
        f.time(2, entry.lockedUntil);
        f.times(3, entry.failures, moderation::kMaxLoginFailureLimit);
        if (!f.finish()) return f.error;
        if (locks_.size() >= moderation::kMaxLockedAddresses)
            return "more login lock records than a server keeps";
        if (!locks_.emplace(address, std::move(entry)).second)
            return "login lock record: " + std::to_string(address) + " given twice";
        return "";
    }

    std::string readStaff(Span body) {
        FieldReader f;
        if (!f.parse(body, "staff")) return f.error;
        std::string text;
        f.text(1, text);
        if (!f.finish()) return f.error;
        // A process without a staff file has no staff to take them into.
        if (!server_.staff.on) return "";
        staff::StaffBook& book = server_.staff.book;
        book.clear();
        std::vector<std::string> problems;
        staff::readStaffFile(text, book, problems);
        if (!problems.empty()) return "staff record: " + problems.front();
        return "";
    }

    std::string readSharedWriter(Span body) {
        FieldReader f;
        if (!f.parse(body, "shared writer")) return f.error;
        if (sawShared_) return "a second shared writer record";
        sharedWriterFields(f, shared_);
        if (!f.finish()) return f.error;
        sawShared_ = true;
        return "";
    }

    std::string readSharedChange(Span body) {
        FieldReader f;
        if (!f.parse(body, "shared change")) return f.error;
        if (!sawShared_) return "a shared change before the shared writer";
        store::StoreChange c;
        sharedChangeFields(f, c);
        if (!f.finish()) return f.error;
        if (c.kind == store::StoreChange::Kind::Record ||
            c.kind > store::StoreChange::Kind::RemoveAccount)
            return "shared change: kind " + std::to_string(static_cast<int>(c.kind));
        c.ban.keyKind = store::banKeyKind(c.key);
        if (shared_.changes.size() >= store::kChangeQueueCapacity)
            return "more shared changes than a queue holds";
        shared_.changes.push_back(std::move(c));
        return "";
    }

    CarriedListener& listenerNamed(const std::string& name) {
        for (CarriedListener& l : *listeners_)
            if (l.name == name) return l;
        listeners_->push_back(CarriedListener{name, platform::kInvalidSocket, 0, {}});
        return listeners_->back();
    }

    std::string readListener(Span body) {
        FieldReader f;
        if (!f.parse(body, "listener")) return f.error;
        std::string name;
        std::uint32_t index = kNoSocket;
        std::uint32_t address = 0;
        f.text(1, name);
        f.number(2, index);
        f.number(3, address);
        if (!f.finish()) return f.error;
        if (!namedListeners_.insert(name).second) return "listener record: \"" + name + "\" given twice";
        platform::SocketHandle s = platform::kInvalidSocket;
        if (!takeSocket(index, s)) return "listener record: no such socket";
        if (!listeners_) {
            platform::closeSocket(s);
            return "";
        }
        CarriedListener& l = listenerNamed(name);
        l.socket = s;
        l.address = address;
        return "";
    }

    std::string readLineSession(Span body) {
        FieldReader f;
        if (!f.parse(body, "line session")) return f.error;
        f.setTimeBase(timeBase_);
        LineSession session;
        std::uint32_t index = kNoSocket;
        std::string listener = kAdminListenerName;
        if (!f.has(1)) return "line session record: no socket";
        f.number(1, index);
        lineSessionFields(f, session);
        f.text(11, listener);
        f.number(12, session.mode);
        f.text(13, session.who);
        if (!f.finish()) return f.error;
        if (!listeners_) return "";
        if (!takeSocket(index, session.socket)) return "line session record: no such socket";
        listenerNamed(listener).sessions.push_back(std::move(session));
        return "";
    }

    std::string readDuel(Span body) {
        FieldReader f;
        if (!f.parse(body, "duel")) return f.error;
        DuelRecord duel;
        duelFields(f, duel);
        if (!f.finish()) return f.error;
        if (duel.state > DuelState::finished) return "duel record: state " + std::to_string(static_cast<int>(duel.state));
        // A finished duel is looked at by nobody; an older process kept them.
        if (duel.state != DuelState::finished) server_.duels.add(std::move(duel));
        return "";
    }

    KorvakServer& server_;
    const std::vector<platform::SocketHandle>& sockets_;
    std::vector<bool> used_;
    std::uint64_t now_;
    std::vector<CarriedListener>* listeners_;
    std::set<std::string> namedListeners_;
    std::uint64_t timeBase_ = 0;
    std::uint32_t version_ = 0;
    bool sawShared_ = false;
    store::SharedStoreCarry shared_;
    moderation::LoginLocks::Entries locks_;
};

}  // namespace

std::string readHandover(KorvakServer& server, const std::uint8_t* data, std::size_t size,
                         const std::vector<platform::SocketHandle>& sockets, std::uint64_t now,
                         std::vector<CarriedListener>* listeners) {
    // Room for as many clients as there are sockets, so ten thousand of them
    // are not followed by rehashes and moves of what holds them.
    server.clients.reserve(server.clients.size() + sockets.size());
    server.clientsById.reserve(server.clientsById.size() + sockets.size());
    server.turnBooking.reserve(sockets.size());
    server.clientsByName.reserve(server.clientsByName.size() + sockets.size());
    Restore restore(server, sockets, now, listeners);
    std::string error = restore.run(data, size);
    restore.closeUnused();
    // An older process kept challenges whose players had both left.
    server.dropUnattendedChallenges();
    return error;
}
