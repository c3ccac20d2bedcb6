// A live upgrade's restore of the kept state: what the old process had in
// memory replaces what this one loaded at start, with the old process's
// save flags and database queue.
#include "kept/kept_state.h"

namespace kept {

CarriedFlags KeptState::carriedFlags() const {
    return {banFlags_.unsaved, banFlags_.failing, recordFlags_.unsaved, recordFlags_.failing};
}

void KeptState::restoreBegin(const CarriedFlags& flags, bool accountsCarried) {
    banFlags_.unsaved = flags.bansUnsaved;
    banFlags_.failing = flags.bansFailing;
    recordFlags_.unsaved = flags.recordsUnsaved;
    recordFlags_.failing = flags.recordsFailing;
    records_.clear();
    bans_.clear();
    if (accountsCarried) accounts_.clear();
    indexBans();
}

void KeptState::restoreQueue(store::SharedStoreCarry carried) {
    // A new process without the database drops the old one's queue: its
    // files hold those changes.
    if (shared_) shared_->takeOver(std::move(carried));
}

}  // namespace kept
