// Any user record: classification gives a verdict that agrees with the
// rules, the tallies count it, and a detail line can be formatted from it.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    user_record rec{};
    std::memcpy(rec.bytes, data, size < user_record_size ? size : user_record_size);
    const run_clock& clock = clock_of_run();
    user_verdict v = classify_user(rec, 1, clock, inactivity_rules());
    if (v.eligible) {
        bool holds = (v.deletion_reason == 3 && v.inactive_days > 365) ||
                     (v.deletion_reason == 2 && v.calls <= 3 && v.inactive_days >= 90) ||
                     (v.deletion_reason == 1 && v.calls <= 1 && v.inactive_days >= 30);
        if (!holds || user_protected(rec) || user_locked(rec) || user_deleted(rec)) std::abort();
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
