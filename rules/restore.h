// Which users a RESTORE puts back: those marked deleted since the backup was
// made whose records are otherwise as they were then. A record changed
// since is listed but left as it is; a record that was deleted already in
// the backup stays deleted.
#pragma once

#include <cstdint>

#include "bbsdata/user_record.h"
#include "rules/inactivity.h"

enum restore_verdict {
    restore_untouched,      // not deleted since the backup: nothing to say
    restore_put_back,       // deleted by a trim: undeleted
    restore_changed_since,  // deleted since, but changed in other ways too: listed, kept
};

// How alike the user file and the backup are, over the users both have.
struct restore_match {
    long long common = 0;
    long long same_names = 0;  // the same name at the same number
};

// One record of the user file beside the backup's record of the same index
// (nullptr past the backup's end). Counts its flags into tallies as any run
// does, and a user put back there as no longer deleted and as the run's
// eligible; counts the pair into match. Record 0 holds no user.
restore_verdict restore_record(const user_record& rec, const user_record* before, int64_t index,
                               run_tallies* tallies, restore_match* match);

// The backup is of this board: at least half of the users both files have
// carry the same name at the same number. Another board's file, or one of a
// renumbered board, would give back the wrong users.
inline bool same_board(const restore_match& m) {
    return m.same_names * 2 >= m.common;
}

// The backup holds a user of this board at all: one user at least carries
// the same name at the same number in both. An empty backup, one of record
// 0 alone, or one whose every user differs has nobody to give back, however
// many USER.LST has marked, and passes same_board for want of users.
inline bool shares_a_user(const restore_match& m) {
    return m.same_names > 0;
}
