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
// ones at its end; a new kind is a new word, which an older server skips
// with one console line.
//
// With a database, the server's own changes carry the number its queue gave
// them, and the journal says whose numbers they are, so a start after a
// crash can send again what the database had not taken:
//
//   queued  SEQ CHANGE...   a change made since the file's rewrite, queued
//   resend  SEQ CHANGE...   in the file already, not yet taken by the database
//   writer  W LASTSEQ       the database's writer number for these changes,
//                           and the last number given out when it was written
#pragma once

#include <cstdint>
#include <span>

#include "journal/journal.h"
#include "store/change_queue.h"

namespace journal {

// What a kept journal's line holds.
struct KeptLine {
    enum class What : std::uint8_t { Change, Resend, Writer };
    What what = What::Change;
    // Change: to replay (change.seq 0 where no database queued it);
    // Resend: only for the database.
    store::StoreChange change;
    std::int64_t writer = 0;     // Writer
    std::uint64_t lastSeq = 0;   // Writer
};

// The change's line: queued where change.seq is set, else plain.
Fields changeLine(const store::StoreChange& change);
Fields resendLine(const store::StoreChange& change);
Fields writerLine(std::int64_t writer, std::uint64_t lastSeq);

// Applied::Yes with `change` filled in, from a plain change's fields.
Applied readChangeLine(std::span<const std::string> fields, store::StoreChange& change);
// Any line of a kept journal.
Applied readKeptLine(const Fields& fields, KeptLine& line);

}  // namespace journal
