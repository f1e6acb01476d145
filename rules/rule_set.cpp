#include "rules/rule_set.h"

namespace {

// "1 call", "2 calls"; no calls at all reads as such, since "0 calls or
// fewer" would ask the sysop to picture fewer than none.
std::string calls_text(int32_t calls) {
    if (calls == 0) return "no calls";
    return std::to_string(calls) + (calls == 1 ? " call or fewer" : " calls or fewer");
}

std::string days_text(int32_t days) {
    return std::to_string(days) + (days == 1 ? " day" : " days");
}

}  // namespace

bool rule_is_default(const inactivity_rules& rules, int number) {
    const rule_row& row = rule_rows[number - 1];
    const inactivity_rule& r = rules.rule[number - 1];
    const inactivity_rule& d = row.standard;
    if (!r.on || !d.on) return r.on == d.on;
    return r.days == d.days && (!row.reads_calls || r.calls == d.calls);
}

bool rules_are_default(const inactivity_rules& rules) {
    for (const rule_row& row : rule_rows)
        if (!rule_is_default(rules, row.number)) return false;
    return true;
}

std::string rules_line(const inactivity_rules& rules) {
    std::string line = "Rules:";
    for (int i = rule_count - 1; i >= 0; i--) {
        const rule_row& row = rule_rows[i];
        const inactivity_rule& r = rules.rule[i];
        line += i == rule_count - 1 ? " " : "  ";
        line += std::to_string(row.number) + ") ";
        if (!r.on) {
            line += "off";
            continue;
        }
        if (row.reads_calls) line += calls_text(r.calls) + ", ";
        line += row.strict_days ? "over " + days_text(r.days) : days_text(r.days) + " or more";
    }
    return line;
}
