// The journals beside the ban and record files: each change of the lists
// is a line the moment it is made, replayed at the next start should the
// process end before the file was rewritten. Each pass hands the waiting
// lines to the disk thread (at most journalSyncMs apart) and starts the
// rewrite a journal asks for.
#include <algorithm>
#include <map>

#include "store/kept_change_line.h"
#include "kept/kept_state.h"

namespace kept {

void KeptState::replayJournals() {
    // Through the one path for kept changes, as changes that are in the
    // journal already: keys as this run's configuration files them, as
    // the files' are; the ban file is rewritten once for all of them.
    // Changes that were queued for a database are gathered, in their
    // order, for the shared store to send again what it has not taken.
    std::map<std::uint64_t, store::StoreChange> queued;
    auto note = [&](journal::KeptLine& line) {
        if (line.what == journal::KeptLine::What::Writer) {
            journalled_.writer = std::max(journalled_.writer, line.writer);
            journalled_.lastSeq = std::max(journalled_.lastSeq, line.lastSeq);
            journalledAny_ = true;
        } else if (line.change.seq) {
            journalled_.lastSeq = std::max(journalled_.lastSeq, line.change.seq);
            queued[line.change.seq] = line.change;
            journalledAny_ = true;
        }
    };
    auto fileKey = [this](bool bansFile, store::StoreChange& change) {
        change.key = bansFile ? setup_.banKey(change.key) : setup_.nameKey(change.key);
    };
    auto replayOne = [&](journal::Journal& j, bool bansFile, SaveFlags& flags) {
        std::vector<store::StoreChange> changes;
        j.replay(
            [&](const journal::Fields& fields) {
                journal::KeptLine line;
                journal::Applied a = journal::readKeptLine(fields, line);
                if (a != journal::Applied::Yes) return a;
                if (line.what == journal::KeptLine::What::Writer) {
                    note(line);
                    return journal::Applied::Noted;
                }
                if (line.change.touchesBans() != bansFile) return journal::Applied::Unusable;
                fileKey(bansFile, line.change);
                note(line);
                if (line.what == journal::KeptLine::What::Resend) return journal::Applied::Noted;
                changes.push_back(std::move(line.change));
                return journal::Applied::Yes;
            },
            [&](const journal::Fields& fields) {
                journal::KeptLine line;
                if (journal::readKeptLine(fields, line) != journal::Applied::Yes) return;
                if (line.what != journal::KeptLine::What::Writer) {
                    if (line.change.touchesBans() != bansFile) return;
                    fileKey(bansFile, line.change);
                }
                note(line);
            });
        apply(changes, Origin::journal);
        if (!changes.empty()) flags.unsaved = true;
        j.carryOnRewrite([this, bansFile] { return journalCarry(bansFile); });
    };
    if (stores_.banJournal) replayOne(*stores_.banJournal, true, banFlags_);
    if (stores_.recordJournal) replayOne(*stores_.recordJournal, false, recordFlags_);
    for (auto& [seq, change] : queued) journalled_.changes.push_back(std::move(change));
    // On the disk already: the store writes at once under it.
    journalledWriter_ = journalled_.writer;
}

void KeptState::journalChange(const store::StoreChange& change) {
    journal::Journal* j =
        change.touchesBans() ? stores_.banJournal.get() : stores_.recordJournal.get();
    if (j) j->add(journal::changeLine(change));
}

bool KeptState::journalWriter(std::int64_t writer, std::uint64_t lastSeq) {
    if (writer > 0 && writer != journalledWriter_) {
        journalledWriter_ = writer;
        const journal::Fields line = journal::writerLine(writer, lastSeq);
        if (stores_.banJournal) {
            stores_.banJournal->add(line);
            writerBanMark_ = stores_.banJournal->mark();
        }
        if (stores_.recordJournal) {
            stores_.recordJournal->add(line);
            writerRecordMark_ = stores_.recordJournal->mark();
        }
    }
    // A journal that cannot be written does not hold the database up: the
    // other servers would miss this one's bans for as long as the disk is
    // full, while all a crash meanwhile risks is a change sent twice.
    auto safe = [](const std::unique_ptr<journal::Journal>& j, std::uint64_t mark) {
        return !j || j->onDisk(mark) || j->failing();
    };
    return safe(stores_.banJournal, writerBanMark_) &&
           safe(stores_.recordJournal, writerRecordMark_);
}

std::vector<journal::Fields> KeptState::journalCarry(bool bansFile) const {
    std::vector<journal::Fields> lines;
    if (!shared_) return lines;
    store::SharedStoreCarry carry = shared_->carry();
    if (carry.writer > 0) lines.push_back(journal::writerLine(carry.writer, carry.lastSeq));
    for (const store::StoreChange& change : carry.changes)
        if (!change.touchesAccounts() && change.touchesBans() == bansFile)
            lines.push_back(journal::resendLine(change));
    return lines;
}

void KeptState::pollJournals() {
    const std::uint64_t now = setup_.clock.nowMs();
    if (stores_.banJournal) {
        stores_.banJournal->poll(now);
        if (stores_.banJournal->wantsRewrite() && !banFlags_.writing) {
            banFlags_.unsaved = true;
            if (!banFlags_.failing) startBanWrite();
        }
    }
    if (stores_.recordJournal) {
        stores_.recordJournal->poll(now);
        if (stores_.recordJournal->wantsRewrite() && !recordFlags_.writing &&
            !recordFlags_.failing) {
            recordFlags_.unsaved = true;
            saveChanged();
        }
    }
}

void KeptState::beginJournalsAnew() {
    if (stores_.banJournal) stores_.banJournal->beginAnew();
    if (stores_.recordJournal) stores_.recordJournal->beginAnew();
}

void KeptState::flushJournals() {
    if (stores_.banJournal) stores_.banJournal->flush();
    if (stores_.recordJournal) stores_.recordJournal->flush();
}

}  // namespace kept
