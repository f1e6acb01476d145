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
    const inactivity_rule& r = rules.rule[number - 1];
    const inactivity_rule& d = inactivity_rules().rule[number - 1];
    if (!r.on || !d.on) return r.on == d.on;
    return r.days == d.days && (number == 3 || r.calls == d.calls);
}

bool rules_are_default(const inactivity_rules& rules) {
    return rule_is_default(rules, 1) && rule_is_default(rules, 2) && rule_is_default(rules, 3);
}

std::string rules_line(const inactivity_rules& rules) {
    std::string line = "Rules:";
    for (int number = 3; number >= 1; number--) {
        const inactivity_rule& r = rules.rule[number - 1];
        line += number == 3 ? " " : "  ";
        line += std::to_string(number) + ") ";
        if (!r.on)
            line += "off";
        else if (number == 3)
            line += "over " + days_text(r.days);
        else
            line += calls_text(r.calls) + ", " + days_text(r.days) + " or more";
    }
    return line;
}
