// The journals beside the ban and record files: each change of the lists
// is a line the moment it is made, replayed at the next start should the
// process end before the file was rewritten. Each pass hands the waiting
// lines to the disk thread (at most journalSyncMs apart) and starts the
// rewrite a journal asks for.
#include "core/korvak_server.h"
#include "game/server_config.h"
#include "journal/kept_change_line.h"
#include "store/ban_entry.h"

void KorvakServer::replayJournals() {
    // Through the one path for kept changes, as changes that are in the
    // journal already: keys as this run's configuration files them, as
    // the files' are; the ban file is rewritten once for all of them.
    auto replayOne = [this](journal::Journal& j, bool bansFile, KeptList& kept) {
        std::vector<store::StoreChange> changes;
        j.replay([&](const journal::Fields& fields) {
            store::StoreChange change;
            journal::Applied a = journal::readChangeLine(fields, change);
            if (a != journal::Applied::Yes) return a;
            if (change.touchesBans() != bansFile) return journal::Applied::Unusable;
            change.key = bansFile ? store::banKeyOf(config, change.key) : config.translate(change.key);
            changes.push_back(std::move(change));
            return journal::Applied::Yes;
        });
        applyKeptChanges(changes, store::ChangeOrigin::journal);
        if (!changes.empty()) kept.unsaved = true;
    };
    if (stores.banJournal) replayOne(*stores.banJournal, true, bansKept);
    if (stores.recordJournal) replayOne(*stores.recordJournal, false, recordsKept);
}

void KorvakServer::journalChange(const store::StoreChange& change) {
    journal::Journal* j =
        change.touchesBans() ? stores.banJournal.get() : stores.recordJournal.get();
    if (j) j->add(journal::changeLine(change));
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
