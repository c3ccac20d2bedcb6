// The journal beside a kept file (players.txt.journal beside players.txt):
// every change to the file's list is appended as a line the moment it is
// made, and the disk thread writes and syncs the lines at most syncMs
// apart, so a crash loses at most that much. The file itself is still
// rewritten whole now and then; each rewrite begins a new journal. At
// start the file is read, then the changes of its journal are replayed.
// The loop never waits for the disk: every write is a job of the files
// layer's disk thread, done in the order given, and the answers are taken
// by poll().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_line.h"
#include "journal/journal_scan.h"
#include "platform/files.h"

namespace platform { class Console; }

namespace journal {

struct JournalSetup {
    std::string fileName;  // the kept file as server.cfg names it, for console lines
    std::string filePath;  // where it is; the journal is this + ".journal"
    std::uint64_t syncMs = 1000;                  // 0: after every change
    std::uint64_t maxBytes = 16 * 1024 * 1024;    // past it the file wants a rewrite
    std::size_t keptBytes = 64 * 1024 * 1024;     // unwritten changes kept in memory
};

// What a replayed line did: applied, read but not a change of the file's
// list (a note kept for the database), of a kind this server does not know
// (a newer server's), or of a known kind but unusable.
enum class Applied { Yes, Noted, UnknownKind, Unusable };
using Apply = std::function<Applied(const Fields&)>;
// Lines the file has already (a crash came between its rewrite and the new
// journal): not replayed, but what they note for the database still holds.
using InFile = std::function<void(const Fields&)>;
// Lines a new journal begins with, after its first: what the file itself
// cannot hold.
using Carry = std::function<std::vector<Fields>()>;

class Journal {
public:
    Journal(platform::Files& files, platform::Console& console, JournalSetup setup);

    // At start, after the file was loaded: hands each change the file does
    // not have yet to `apply`, in order, and says on the console what it
    // found. The count of changes applied.
    std::size_t replay(const Apply& apply, const InFile& inFile = nullptr);
    // No journal in this run (the file could not be read at start, so it
    // is not rewritten either): changes are not kept.
    void disable() { disabled_ = true; }
    // The journal on the disk is another process's (a live upgrade's old
    // one, which flushed it before handing over): lines wait for the
    // rewrite that begins this process's own.
    void beginAnew() {
        appendable_ = false;
        needsHeader_ = false;
    }

    void add(std::initializer_list<std::string_view> fields);
    void add(const Fields& fields);
    // Asked at each rewrite for the lines its new journal carries.
    void carryOnRewrite(Carry carry) { carry_ = std::move(carry); }
    // The lines added so far, as a mark; onDisk(mark) is true once every
    // one of them is synced (or carried by a rewrite that is), or when this
    // run keeps no journal.
    std::uint64_t mark() const { return added_; }
    bool onDisk(std::uint64_t mark) const { return disabled_ || durable_ >= mark; }
    // Each pass: takes the disk thread's answers, and hands it the waiting
    // lines once syncMs have passed since the last hand-over.
    void poll(std::uint64_t nowMs);
    // The file should be rewritten soon: the journal passed maxBytes, or it
    // cannot go on as it is (damaged at start, changes dropped after a long
    // full disk).
    bool wantsRewrite() const;
    // Rewrites the file with `content` (its list with every change added so
    // far) after the lines handed before, and begins a new journal.
    // rewriteFinished() is true once done and says how it went.
    void beginRewrite(std::string content);
    bool rewriteFinished(platform::Wait wait, bool& ok, std::string& error);
    // Hands every waiting line to the disk and waits until it is there: at
    // a stop.
    void flush();

    const std::string& name() const { return name_; }
    std::uint64_t bytes() const { return bytes_; }    // on the disk, as far as known
    std::size_t waiting() const { return pending_.size(); }  // bytes not on the disk yet
    bool failing() const { return failing_; }

private:
    struct Rewrite;
    void takeAnswers(platform::Wait wait);
    bool handLines();
    void handRewrite();
    void rewriteDone(Rewrite& r);
    void appendFailed(const std::string& error);
    void keepInFront(std::string lines);
    void copyToBad(std::string_view text);

    platform::Files& files_;
    platform::Console& console_;
    JournalSetup setup_;
    std::string name_, path_;

    bool disabled_ = false;
    // The journal on the disk takes more lines after its last byte; when it
    // does not, lines wait for the rewrite that begins a new one.
    bool appendable_ = false;
    // There is no journal (or an empty one) yet: the first lines carry the
    // first line naming the file as it was loaded.
    bool needsHeader_ = false;
    FileMark loaded_;
    bool lost_ = false;      // lines were dropped: none until the next rewrite
    bool failing_ = false;   // the last append failed
    std::uint64_t bytes_ = 0;
    std::string pending_;    // lines not yet handed to the disk
    std::uint64_t lastHand_ = 0;
    bool handedOnce_ = false;
    Carry carry_;
    std::uint64_t added_ = 0;    // lines added in this run
    std::uint64_t durable_ = 0;  // of those, the ones on the disk

    // One job of this journal's on the disk thread at a time, so every
    // answer comes in the order the lines were made.
    bool appending_ = false;
    platform::BackgroundReplace append_;
    std::string inFlight_;   // the lines of append_, back in front should it fail
    bool inFlightHeader_ = false;
    std::uint64_t inFlightBytes_ = 0;
    std::uint64_t inFlightMark_ = 0;
    std::shared_ptr<Rewrite> rewrite_;  // asked for, under way or done and not yet told
};

}  // namespace journal
