// The three inactivity rules as the sysop chose them (RULE1=, RULE2=,
// RULE3= on the command line), and the guard against a clock that would
// make everyone old.
#pragma once

#include <cstdint>
#include <string>

// One rule as the sysop set it: a user with `calls` calls or fewer (where the
// rule reads calls) whose last call is `days` days ago or more (or more than
// `days`, where its day bound is strict). An off rule makes no one eligible.
struct inactivity_rule {
    bool on = true;
    int32_t days = 0;   // 1 to 32767
    int32_t calls = 0;  // 0 to 32767
};

// What each rule is, whatever the sysop set: the parser, its error lines,
// the help, the rules line and the defaults read this, so that a rule is
// described once.
struct rule_row {
    int number;                // RULEn=, and the reason a user it holds for gets
    bool reads_calls;          // DAYS/CALLS; else DAYS alone, any number of calls
    bool strict_days;          // more than DAYS; else DAYS or more
    inactivity_rule standard;  // the rule the program always had
    const char* help;          // what the help says it holds for
};

constexpr int rule_count = 3;
inline constexpr rule_row rule_rows[rule_count] = {
    {1, true, false, {true, 30, 1}, "CALLS calls or fewer, DAYS days ago or more"},
    {2, true, false, {true, 90, 3}, "the same with its own figures"},
    {3, false, true, {true, 365, 0}, "any number of calls, more than DAYS days ago"},
};

// Whether a rule, as set, holds for a user of so many days and calls.
inline bool rule_holds(const rule_row& row, const inactivity_rule& r, int32_t days, int32_t calls) {
    if (!r.on) return false;
    if (row.strict_days ? days <= r.days : days < r.days) return false;
    return !row.reads_calls || calls <= r.calls;
}

// Held by rule number less one; judged 3, 2, 1, the first that holds giving
// the reason.
struct inactivity_rules {
    inactivity_rule rule[rule_count] = {rule_rows[0].standard, rule_rows[1].standard,
                                        rule_rows[2].standard};
};

// A rule given at its default value is not a change: neither is one that is
// off in both (their figures mean nothing then).
bool rule_is_default(const inactivity_rules& rules, int number);
bool rules_are_default(const inactivity_rules& rules);

// "Rules: 3) over 730 days  2) off  1) 1 call or fewer, 7 days or more":
// all three, in the order they are judged. Shown only where some rule is not
// its default.
std::string rules_line(const inactivity_rules& rules);

// What the guard says, with the run's date text (as the report's "Run on:"
// line shows it): a PROCESS run refused with it, an ESTIMATE run warned.
inline constexpr char msg_clock_guard[] =
    "\r\nOver half of the active users would be deleted; check the clock (today is %s). Add ALL to "
    "go on.";
