#include "journal/journal.h"

#include <algorithm>
#include <utility>

#include "platform/console.h"

namespace journal {

struct Journal::Rewrite {
    std::string content;  // the file's new bytes (given to the job)
    std::string lines;    // the lines waiting when it was handed
    std::string carried;  // what the new journal carries after its first line
    std::uint64_t mark = 0;  // the lines added when it was asked for
    bool lost = false;       // lines had been dropped by then
    bool handed = false;
    bool done = false;    // answered; told by rewriteFinished()
    platform::BackgroundReplace work;
    // Set by the job; read by the loop once the job is finished.
    bool appended = false;  // the lines and a rewritten line reached the journal
    std::uint64_t appendedBytes = 0;
    bool fileWritten = false;
    bool journalFresh = false;
    std::uint64_t freshBytes = 0;
    std::string error;
};

Journal::Journal(platform::Files& files, platform::Console& console, JournalSetup setup)
    : files_(files),
      console_(console),
      setup_(std::move(setup)),
      name_(setup_.fileName + ".journal"),
      path_(setup_.filePath + ".journal") {}

void Journal::add(std::initializer_list<std::string_view> fields) {
    if (disabled_) return;
    ++added_;
    if (lost_) return;
    appendLine(pending_, fields);
    if (pending_.size() > setup_.keptBytes) keepInFront("");
}

void Journal::add(const Fields& fields) {
    if (disabled_) return;
    ++added_;
    if (lost_) return;
    appendLine(pending_, fields);
    if (pending_.size() > setup_.keptBytes) keepInFront("");
}

void Journal::keepInFront(std::string lines) {
    if (lost_) return;
    pending_.insert(0, lines);
    if (pending_.size() <= setup_.keptBytes) return;
    // The lines cannot simply be dropped from the front: those after a gap
    // would be replayed onto a file without the ones before it. So none are
    // kept, and the next rewrite of the file carries them all.
    pending_.clear();
    pending_.shrink_to_fit();
    lost_ = true;
    console_.write(name_ + ": more than " + std::to_string(setup_.keptBytes >> 20) +
                   " MiB of changes could not be written; they are no longer journalled, and " +
                   setup_.fileName + " carries them once it is rewritten\n");
}

void Journal::appendFailed(const std::string& error) {
    if (!failing_)
        console_.write(name_ + " cannot be written (" + error +
                       "); its changes are kept in memory (up to " +
                       std::to_string(setup_.keptBytes >> 20) +
                       " MiB) and written at the next sync\n");
    failing_ = true;
}

void Journal::poll(std::uint64_t nowMs) {
    if (disabled_) return;
    takeAnswers(platform::Wait::no);
    if (rewrite_ && !rewrite_->handed && !appending_) handRewrite();
    if (pending_.empty()) return;
    if (handedOnce_ && setup_.syncMs > 0 && nowMs - lastHand_ < setup_.syncMs) return;
    if (handLines()) {
        lastHand_ = nowMs;
        handedOnce_ = true;
        takeAnswers(platform::Wait::no);  // a files layer without a thread has answered already
    }
}

bool Journal::handLines() {
    if (pending_.empty() || appending_ || (rewrite_ && !rewrite_->done) || !appendable_ || lost_)
        return false;
    inFlight_ = std::move(pending_);
    pending_.clear();
    inFlightHeader_ = needsHeader_;
    std::string text = needsHeader_ ? headerLine(loaded_) : std::string();
    text += inFlight_;
    inFlightBytes_ = text.size();
    inFlightMark_ = added_;
    appending_ = true;
    append_ = files_.inBackground([path = path_, text = std::move(text)](platform::Files& f) {
        return f.appendSynced(path, text);
    });
    return true;
}

void Journal::takeAnswers(platform::Wait wait) {
    if (appending_ && files_.finished(append_, wait)) {
        appending_ = false;
        if (append_.status.ok()) {
            bytes_ += inFlightBytes_;
            durable_ = std::max(durable_, inFlightMark_);
            if (inFlightHeader_) needsHeader_ = false;
            inFlight_.clear();
            if (failing_) console_.write(name_ + " written again\n");
            failing_ = false;
        } else {
            appendFailed(append_.status.error);
            // Before the lines of a rewrite that waits for this answer.
            if (rewrite_ && !rewrite_->handed)
                rewrite_->lines.insert(0, inFlight_);
            else
                keepInFront(std::move(inFlight_));
            inFlight_.clear();
        }
    }
    if (rewrite_ && rewrite_->handed && !rewrite_->done &&
        files_.finished(rewrite_->work, wait)) {
        rewrite_->done = true;
        rewriteDone(*rewrite_);
    }
}

void Journal::beginRewrite(std::string content) {
    auto r = std::make_shared<Rewrite>();
    r->content = std::move(content);
    // The changes so far are in the new content: with the file written
    // they need no journal, and without it they go with the next lines.
    r->lines = lost_ ? std::string() : std::move(pending_);
    pending_.clear();
    r->mark = added_;
    r->lost = lost_;
    if (carry_)
        for (const Fields& f : carry_()) appendLine(r->carried, f);
    rewrite_ = std::move(r);
    // Behind the append under way, if any: poll() hands it after.
    if (!appending_) handRewrite();
}

void Journal::handRewrite() {
    Rewrite& r = *rewrite_;
    r.handed = true;
    std::string before;  // for the journal now on the disk, if it takes lines
    if (appendable_ && !disabled_) {
        if (needsHeader_) before = headerLine(loaded_);
        before += r.lines;
    }
    bool appendFirst = appendable_ && !disabled_;
    r.work = files_.inBackground([job = rewrite_, before = std::move(before), appendFirst,
                                  path = path_, filePath = setup_.filePath](platform::Files& f) {
        Rewrite& r = *job;
        FileMark mark = markOf(r.content);
        // Named before the rename: whichever file a crash leaves, the
        // journal says where that file's changes end.
        if (appendFirst) {
            std::string text = before + rewrittenLine(mark);
            if (f.appendSynced(path, text).ok()) {
                r.appended = true;
                r.appendedBytes = text.size();
            }
        }
        platform::FileStatus s = f.replace(filePath, r.content);
        if (!s.ok()) {
            r.error = s.error;
            return s;
        }
        r.fileWritten = true;
        std::string header = headerLine(mark) + r.carried;
        // Replaced, so the old journal goes only once the new file is on
        // the disk, and the new one never lacks its first line.
        r.journalFresh = f.replace(path, header).ok();
        r.freshBytes = header.size();
        r.content.clear();
        r.content.shrink_to_fit();
        r.carried.clear();
        r.carried.shrink_to_fit();
        return platform::FileStatus{};
    });
    takeAnswers(platform::Wait::no);
}

void Journal::rewriteDone(Rewrite& r) {
    if (r.appended) {
        bytes_ += r.appendedBytes;
        needsHeader_ = false;
    }
    if (!r.appended && !r.fileWritten) keepInFront(std::move(r.lines));
    r.lines.clear();
    // What came before the rewrite is in the old journal, or in the file
    // and carried by the new journal.
    if ((r.appended && !r.lost) || (r.fileWritten && r.journalFresh))
        durable_ = std::max(durable_, r.mark);
    if (!r.fileWritten) return;
    lost_ = false;
    if (r.journalFresh) {
        appendable_ = true;
        needsHeader_ = false;
        bytes_ = r.freshBytes;
    } else if (!r.appended) {
        // The journal on the disk follows the old file and does not say
        // where the new one begins: nothing more may go into it.
        appendable_ = false;
    }
}

bool Journal::rewriteFinished(platform::Wait wait, bool& ok, std::string& error) {
    if (!rewrite_) {
        ok = true;
        error.clear();
        return true;
    }
    takeAnswers(wait);
    if (!rewrite_->handed) {
        if (wait == platform::Wait::no) return false;
        handRewrite();
        takeAnswers(platform::Wait::untilDone);
    }
    if (!rewrite_->done) {
        if (wait == platform::Wait::no) return false;
        takeAnswers(platform::Wait::untilDone);
    }
    ok = rewrite_->fileWritten;
    error = rewrite_->error;
    rewrite_.reset();
    return true;
}

bool Journal::wantsRewrite() const {
    if (disabled_ || rewrite_) return false;
    std::uint64_t size = bytes_ + pending_.size() + (appending_ ? inFlightBytes_ : 0);
    return lost_ || !appendable_ || size >= setup_.maxBytes;
}

void Journal::flush() {
    if (disabled_) return;
    takeAnswers(platform::Wait::untilDone);
    if (rewrite_ && !rewrite_->handed) handRewrite();
    takeAnswers(platform::Wait::untilDone);
    if (handLines()) takeAnswers(platform::Wait::untilDone);
}

}  // namespace journal
