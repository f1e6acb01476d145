#include "rules/restore.h"

restore_verdict restore_record(const user_record& rec, const user_record* before, int64_t index,
                               run_tallies* tallies, restore_match* match) {
    tally_record(tallies, rec, index, user_verdict());
    if (index == 0 || !before) return restore_untouched;
    match->common++;
    if (same_user_name(rec, *before)) match->same_names++;
    if (!user_deleted(rec) || user_deleted(*before)) return restore_untouched;
    if (!same_but_deleted_bit(rec, *before)) return restore_changed_since;
    tallies->eligible_count++;  // put back: no longer deleted
    tallies->deleted_count--;
    return restore_put_back;
}
