// The three inactivity rules as the sysop chose them (RULE1=, RULE2=,
// RULE3= on the command line), and the guard against a clock that would
// make everyone old.
#pragma once

#include <cstdint>
#include <string>

// One rule. Rules 1 and 2: a user with `calls` calls or fewer whose last call
// is `days` days ago or more. Rule 3: any number of calls, and more than
// `days` days ago (`calls` is not read). An off rule makes no one eligible.
struct inactivity_rule {
    bool on = true;
    int32_t days = 0;   // 1 to 32767
    int32_t calls = 0;  // 0 to 32767
};

// Held by rule number less one; judged 3, 2, 1, the first that holds giving
// the reason. The defaults are the rules the program always had.
struct inactivity_rules {
    inactivity_rule rule[3] = {{true, 30, 1}, {true, 90, 3}, {true, 365, 0}};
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
