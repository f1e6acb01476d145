// Any user record, under the default rules or rules taken from the bytes
// after it: classification gives a verdict that agrees with the rules, the
// tallies count it, and a detail line can be formatted from it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report/report_file.h"
#include "rules/inactivity.h"

namespace {
const run_clock& clock_of_run() {
    static run_clock clock = make_run_clock(1797940800, zone_from_tz("EST5EDT"));  // 22 Dec 2026
    return clock;
}

// Five bytes a rule past the record, where there are so many: on or off,
// then days and calls in the ranges the command line takes.
inactivity_rules rules_of(const uint8_t* data, size_t size) {
    inactivity_rules rules;
    const size_t each = 5;
    if (size < user_record_size + each * rule_count) return rules;
    const uint8_t* p = data + user_record_size;
    for (int i = 0; i < rule_count; i++, p += each) {
        rules.rule[i].on = p[0] & 1;
        rules.rule[i].days = 1 + (p[1] | p[2] << 8) % 32767;
        rules.rule[i].calls = (p[3] | p[4] << 8) % 32768;
    }
    return rules;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    user_record rec{};
    std::memcpy(rec.bytes, data, size < user_record_size ? size : user_record_size);
    const run_clock& clock = clock_of_run();
    inactivity_rules rules = rules_of(data, size);
    user_verdict v = classify_user(rec, 1, clock, rules);
    bool exempt = user_protected(rec) || user_locked(rec) || user_deleted(rec);
    if (!exempt) {
        // Judged from the highest number down: the first that holds is the reason.
        int reason = 0;
        for (int i = rule_count - 1; i >= 0 && !reason; i--)
            if (rule_holds(rule_rows[i], rules.rule[i], v.inactive_days, v.calls))
                reason = rule_rows[i].number;
        if (v.eligible != (reason != 0) || v.deletion_reason != reason) std::abort();
    } else if (v.eligible) {
        std::abort();
    }
    if (v.eligible) {
        // The detail line trusts the lengths the verdict gives.
        if (std::strlen(v.user_name) != v.user_name_len ||
            std::strlen(v.real_name) != v.real_name_len || std::strlen(v.date_text) != v.date_len)
            std::abort();
    }
    run_tallies t;
    tally_record(&t, rec, 1, v);
    if (t.eligible_count != (v.eligible ? 1 : 0)) std::abort();
    report_user(v);  // no report open: formats nothing, must not fail

    // The date piece reader on any text at all.
    char text[16] = {0};
    std::memcpy(text, data, size < 15 ? size : 15);
    count_inactive_days(text, clock);
    return 0;
}
