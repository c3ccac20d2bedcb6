// A change to the kept bans or records as a journal line, and back: the
// kind's word, the key, then the kind's own fields.
//
//   ban     KEY REASON CREATED BY UNTIL   (times in UTC ms; 0 unknown / for ever)
//   unban   KEY BY
//   kills   NAME N                        (N counted; 0: the record was made)
//   medal   NAME CODE
//   record  NAME KILLS CODES              (a whole record, as the database has it)
//
// A reader ignores fields past the ones it knows, so a kind can grow new
// ones at its end; a new kind (a mute) is a new word, which an older server
// skips with one console line.
#pragma once

#include "journal/journal.h"
#include "store/change_queue.h"

namespace journal {

Fields changeLine(const store::StoreChange& change);
// Applied::Yes with `change` filled in.
Applied readChangeLine(const Fields& fields, store::StoreChange& change);

}  // namespace journal
