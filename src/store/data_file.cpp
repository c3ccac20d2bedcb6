/*
 * Loads a file line by line and later replaces it whole, at once or in the background, through the
 * journal when there is one. load leaves two flags that ready checks before a write: an unreadable
 * file blocks every write, and skipped lines call for a .bad copy first. A background save is
 * begin, then poll until it returns true; an error met in begin is held for that poll.
 */
#include "store/data_file.h"

#include "files/line_reader.h"
#include "journal/journal.h"
#include "platform/console.h"

DataFile::DataFile(platform::Files& files, platform::Console& console, std::string name,
                   std::string path, std::size_t maxLineBytes, journal::Journal* journal)
    : files_(files),
      console_(console),
      name_(std::move(name)),
      path_(std::move(path)),
      maxLineBytes_(maxLineBytes),
      journal_(journal) {}

bool DataFile::load(const std::function<std::string(std::string_view)>& parse) {
    bool skipped = false;
    auto report = [&](std::size_t number, const std::string& problem) {
        console_.write(name_ + " line " + std::to_string(number) + ": " + problem + "; skipped\n");
        skipped = true;
    };
    platform::FileStatus status = readLines(files_, path_, maxLineBytes_, [&](const TextLine& l) {
        if (l.tooLong) return report(l.number, "longer than " + std::to_string(maxLineBytes_) +
                                                   " bytes");
        if (l.text.empty()) return;
        std::string problem = parse(l.text);
        if (!problem.empty()) report(l.number, problem);
    });
    if (status.missing()) return true;  // created by the first save
    if (!status.ok()) {
        unreadable_ = true;
        if (journal_) journal_->disable();
        console_.write(name_ + " cannot be read (" + status.error +
                       "); starting empty, and the file is not written in this run\n");
        return false;
    }
    keepBadCopy_ = skipped;
    if (skipped)
        console_.write(name_ + " had lines that were skipped; the file as it is will be kept in " +
                       name_ + ".bad before it is rewritten\n");
    return true;
}

bool DataFile::ready(std::string& error) {
    if (unreadable_) {
        error = "it could not be read at start, so it is not overwritten before a restart";
        return false;
    }
    if (keepBadCopy_) {
        std::string old;
        platform::FileStatus r = files_.read(path_, [&](std::string_view piece) {
            old.append(piece);
            return true;
        });
        if (r.ok()) r = files_.replace(path_ + ".bad", old);
        // A missing file leaves nothing to copy, so the save goes on without a .bad file.
        if (!r.ok() && !r.missing()) {
            error = "cannot keep the old file in " + name_ + ".bad (" + r.error + ")";
            return false;
        }
        // Cleared only once the copy step is done: a failed copy is tried again at the next save,
        // and after a good one later saves leave the .bad file alone.
        keepBadCopy_ = false;
    }
    return true;
}

bool DataFile::save(const std::string& content, std::string& error) {
    if (journal_) {
        // With a journal even a waiting save takes the background path, so the journal does every
        // rewrite. If ready refuses, poll returns at once with its error.
        begin(content);
        bool ok = false;
        poll(platform::Wait::untilDone, ok, error);
        return ok;
    }
    if (!ready(error)) return false;
    platform::FileStatus w = files_.replace(path_, content);
    if (!w.ok()) {
        error = w.error;
        return false;
    }
    return true;
}

void DataFile::begin(const std::string& content) {
    beginError_.clear();
    if (!ready(beginError_)) return;
    if (journal_)
        journal_->beginRewrite(content);
    else
        work_ = files_.replaceInBackground(path_, content);
}

bool DataFile::poll(platform::Wait wait, bool& ok, std::string& error) {
    // begin returns nothing, so its failure is told here, and only once. No write was started, so
    // there is nothing to wait for.
    if (!beginError_.empty()) {
        ok = false;
        error = beginError_;
        beginError_.clear();
        return true;
    }
    if (journal_) return journal_->rewriteFinished(wait, ok, error);
    // Not done yet: ok and error are left as the caller had them.
    if (!files_.finished(work_, wait)) return false;
    ok = work_.status.ok();
    error = work_.status.error;
    return true;
}
