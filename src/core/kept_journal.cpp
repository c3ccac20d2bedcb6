// The journals beside the ban and record files: each change of the lists
// is a line the moment it is made, replayed at the next start should the
// process end before the file was rewritten. Each pass hands the waiting
// lines to the disk thread (at most journalSyncMs apart) and starts the
// rewrite a journal asks for.
#include <algorithm>
#include <map>

#include "core/korvak_server.h"
#include "game/server_config.h"
#include "journal/kept_change_line.h"
#include "store/ban_entry.h"

void KorvakServer::replayJournals() {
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
        change.key = bansFile ? store::banKeyOf(config, change.key) : config.translate(change.key);
    };
    auto replayOne = [&](journal::Journal& j, bool bansFile, KeptList& kept) {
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
        applyKeptChanges(changes, store::ChangeOrigin::journal);
        if (!changes.empty()) kept.unsaved = true;
        j.carryOnRewrite([this, bansFile] { return journalCarry(bansFile); });
    };
    if (stores.banJournal) replayOne(*stores.banJournal, true, bansKept);
    if (stores.recordJournal) replayOne(*stores.recordJournal, false, recordsKept);
    for (auto& [seq, change] : queued) journalled_.changes.push_back(std::move(change));
    // On the disk already: the store writes at once under it.
    journalledWriter_ = journalled_.writer;
}

void KorvakServer::journalChange(const store::StoreChange& change) {
    journal::Journal* j =
        change.touchesBans() ? stores.banJournal.get() : stores.recordJournal.get();
    if (j) j->add(journal::changeLine(change));
}

bool KorvakServer::journalWriter(std::int64_t writer, std::uint64_t lastSeq) {
    if (writer > 0 && writer != journalledWriter_) {
        journalledWriter_ = writer;
        const journal::Fields line = journal::writerLine(writer, lastSeq);
        if (stores.banJournal) {
            stores.banJournal->add(line);
            writerBanMark_ = stores.banJournal->mark();
        }
        if (stores.recordJournal) {
            stores.recordJournal->add(line);
            writerRecordMark_ = stores.recordJournal->mark();
        }
    }
    // A journal that cannot be written does not hold the database up: the
    // other servers would miss this one's bans for as long as the disk is
    // full, while all a crash meanwhile risks is a change sent twice.
    auto kept = [](const std::unique_ptr<journal::Journal>& j, std::uint64_t mark) {
        return !j || j->onDisk(mark) || j->failing();
    };
    return kept(stores.banJournal, writerBanMark_) && kept(stores.recordJournal, writerRecordMark_);
}

std::vector<journal::Fields> KorvakServer::journalCarry(bool bansFile) const {
    std::vector<journal::Fields> lines;
    if (!sharedStore) return lines;
    store::SharedStoreCarry carry = sharedStore->carry();
    if (carry.writer > 0) lines.push_back(journal::writerLine(carry.writer, carry.lastSeq));
    for (const store::StoreChange& change : carry.changes)
        if (!change.touchesAccounts() && change.touchesBans() == bansFile)
            lines.push_back(journal::resendLine(change));
    return lines;
}

void KorvakServer::pollJournals() {
    const std::uint64_t now = clock.nowMs();
    if (stores.banJournal) {
        stores.banJournal->poll(now);
        if (stores.banJournal->wantsRewrite() && !bansKept.writing) {
            bansKept.unsaved = true;
            if (!bansKept.failing) startBanWrite();
        }
    }
    if (stores.recordJournal) {
        stores.recordJournal->poll(now);
        if (stores.recordJournal->wantsRewrite() && !recordsKept.writing && !recordsKept.failing) {
            recordsKept.unsaved = true;
            saveKeptLists();
        }
    }
}

void KorvakServer::beginJournalsAnew() {
    if (stores.banJournal) stores.banJournal->beginAnew();
    if (stores.recordJournal) stores.recordJournal->beginAnew();
}

void KorvakServer::flushJournals() {
    if (stores.banJournal) stores.banJournal->flush();
    if (stores.recordJournal) stores.recordJournal->flush();
}
