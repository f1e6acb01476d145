// Who has stayed away too long, and the run's counts.
//
// By default a user is eligible for deletion after more than 365 days
// whatever the number of calls (reason 3), after 90 days with at most 3 calls
// (reason 2), and after 30 days with at most 1 call (reason 1); the sysop may
// change or switch off each rule (rule_set.h). Protected, locked-out and
// already deleted users are never eligible; record 0 holds no user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "bbsdata/user_record.h"
#include "rules/rule_set.h"
#include "rules/run_zone.h"

// The one clock reading of a run; every age is measured against it.
struct run_clock {
    int64_t now = 0;  // calendar seconds, 64-bit so that 2038 is no edge
    run_zone zone;
    struct tm local {};
    summer_calendar calendar;  // the last calls' summer days, at local's time of day
    int64_t today = 0;         // local's date, as days since 1 January 1970
};

// Reads the clock, in the zone TZ names (see run_zone.h).
run_clock read_run_clock();
// The clock at a given moment in a given zone.
run_clock make_run_clock(int64_t now, const run_zone& zone);

// The texts are filled in only for an eligible user, the one who gets a
// detail line; a pass over 32767 users has no use for the others'.
struct user_verdict {
    bool eligible = false;
    int deletion_reason = 0;  // 1 to 3 when eligible
    int64_t index = 0;
    char user_name[256];
    char real_name[256];
    char date_text[256];  // "Never." shows as "01/01/88"
    // The texts' lengths, so that the detail line need not measure them.
    size_t user_name_len = 0, real_name_len = 0, date_len = 0;
    int16_t calls = 0;
    int32_t inactive_days = 0;
    // Calendar days from the last call to today, for any user but record 0,
    // exempt ones included; -1 for "Never." and for a date after today.
    int64_t days_since_call = -1;
    char reason_mark = 0;        // shown in place of the reason: '+' for a user put back
    bool changed_since = false;  // a RESTORE's user whose record changed since the trim
    user_verdict() { user_name[0] = real_name[0] = date_text[0] = '\0'; }
};

// The user's verdict. Its day count is the whole days from the last-call
// date text (colour codes removed; "Never." is 01/01/88) to now: the month,
// day and year are read like atoi from characters 1-2, 4-5 and 7-8; the
// two-digit year is 20YY below 70 (a negative piece included) and 19YY from
// 70, since the BBS has written "00" and up since 2000. Days and months
// beyond their ranges, 0 or negative ones included, carry over into the
// neighbouring months and years. The time of day is the run's, so the count
// is exact in whole days but for a change of daylight saving between the two
// dates. A date written all in digits is read where it lies, without the
// conversion.
// The rule of the lowest number is judged last: the first of 3, 2, 1 that
// holds gives the reason.
user_verdict classify_user(const user_record& rec, int64_t index, const run_clock& clock,
                           const inactivity_rules& rules);

// A record's texts, calls and day count for its detail line, whatever its
// flags: for a RESTORE, whose users are the deleted ones.
user_verdict describe_user(const user_record& rec, int64_t index, const run_clock& clock);

// The same day count read the plain way, from a converted text: what the
// tests and the fuzzer hold classify_user's fast reading to.
int32_t count_inactive_days(const char* date_text, const run_clock& clock);

// Counters are 64-bit: a user file with more records than 16 bits can count
// is still counted right.
struct run_tallies {
    int64_t protected_count = 0;
    int64_t locked_count = 0;
    int64_t deleted_count = 0;
    int64_t eligible_count = 0;
    int64_t records_read = 0;
    // Users protected, locked out or already deleted, each once however many
    // of the three: the others are the active users, whom the guard weighs.
    int64_t exempt_count = 0;
    // The fewest days_since_call of the file: since anyone at all, the
    // sysop included, last called. INT64_MAX where nobody ever has.
    int64_t days_since_last_caller = INT64_MAX;
};

void tally_record(run_tallies* t, const user_record& rec, int64_t index, const user_verdict& v);
// The users processed: every record but record 0, and never less than none.
int64_t processed_count(const run_tallies& t);
// 0 when no user was processed.
double eligible_percentage(const run_tallies& t);

// Whether the run would mark so many that the clock is more likely wrong than
// the board gone quiet: more than half of the active users, and either at
// least 10 of them (a clock years ahead makes nearly every user old, while
// the few who called since carry the jumped date, so "everyone" would be
// too weak a test) or, on a board too small for that to tell, nobody at all
// called in the last quiet_board_days days: a clock far past every call of
// the board. Read after the pass, from its final tallies. A PROCESS run is
// refused, and an ESTIMATE run warned, with msg_clock_guard, unless the
// command line says ALL.
inline constexpr int64_t quiet_board_days = 30;
bool guard_trips(const run_tallies& t);
