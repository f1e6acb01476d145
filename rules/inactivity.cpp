#include "rules/inactivity.h"

#include <cstdlib>
#include <cstring>

#include "bbsdata/stored_text.h"

namespace {

unsigned clock_serial = 0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A piece of at most two characters from place at (from 0), read like atoi:
// blanks skipped, one sign, digits up to the first other character.
int read_piece(const char* text, size_t at) {
    size_t len = strnlen(text, at + 2);
    char piece[3] = {0, 0, 0};
    for (size_t i = 0; i < 2 && at + i < len; i++) piece[i] = text[at + i];
    const char* p = piece;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int value = 0;
    while (is_digit(*p)) value = value * 10 + (*p++ - '0');
    return sign * value;
}

constexpr int64_t seconds_per_day = 86400;

int32_t days_between(int month, int day, int year, const run_clock& clock) {
    int64_t last = moment_of_local(year < 70 ? 2000 + year : 1900 + year, month, day,
                                   clock.local.tm_hour, clock.local.tm_min, clock.local.tm_sec,
                                   clock.zone);
    int64_t days = (clock.now - last) / seconds_per_day;
    if (days > INT32_MAX) return INT32_MAX;
    if (days < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(days);
}

// A user file holds far fewer distinct last-call dates than users, and
// reading and converting a date is the dearest step of a record. The count
// depends only on the first eight characters of the text, which make the
// key of a fixed direct-mapped table: memory stays flat however many dates
// there are.
struct day_cache {
    struct entry {
        uint64_t key = 0;    // the first eight characters, zero-filled
        int32_t days = 0;
        unsigned serial = 0; // the clock it was counted for; 0 is empty
    } e[8192];               // twice the dates of a decade: few collisions
};
day_cache cache;

uint64_t date_key(const char* text) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8 && text[i]; i++)
        key |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return key;
}

}  // namespace

run_clock make_run_clock(int64_t now, const run_zone& zone) {
    run_clock c;
    c.now = now;
    c.zone = zone;
    c.local = local_time_of(now, zone);
    c.serial = ++clock_serial;
    return c;
}

run_clock read_run_clock() {
    return make_run_clock(static_cast<int64_t>(time(nullptr)), zone_from_tz(std::getenv("TZ")));
}

int32_t count_inactive_days(const char* date_text, const run_clock& clock) {
    uint64_t key = date_key(date_text);
    day_cache::entry& e = cache.e[(key * 0x9E3779B97F4A7C15ULL) >> 51];
    if (e.serial != clock.serial || e.key != key) {
        e.key = key;
        e.serial = clock.serial;
        e.days = days_between(read_piece(date_text, 0), read_piece(date_text, 3),
                              read_piece(date_text, 6), clock);
    }
    return e.days;
}

user_verdict classify_user(const user_record& rec, int64_t index, const run_clock& clock) {
    user_verdict v;
    v.index = index;
    if (index == 0) return v;
    if (user_protected(rec) || user_locked(rec) || user_deleted(rec)) return v;

    // Converted straight into the verdict: most users are not eligible, and
    // those that are need no second copy.
    size_t n = strtp2c_to(rec.bytes + last_on_at, user_record_size - last_on_at, v.date_text);
    if (n == 6 && std::memcmp(v.date_text, "Never.", 6) == 0) std::memcpy(v.date_text, "01/01/88", 9);
    v.calls = user_calls(rec);
    v.inactive_days = count_inactive_days(v.date_text, clock);

    if (v.inactive_days > 365) v.deletion_reason = 3;
    else if (v.calls <= 3 && v.inactive_days >= 90) v.deletion_reason = 2;
    else if (v.calls <= 1 && v.inactive_days >= 30) v.deletion_reason = 1;
    v.eligible = v.deletion_reason != 0;
    if (v.eligible) {
        strtp2c_to(rec.bytes + user_name_at, user_record_size - user_name_at, v.user_name);
        strtp2c_to(rec.bytes + real_name_at, user_record_size - real_name_at, v.real_name);
    } else {
        v.date_text[0] = '\0';
    }
    return v;
}

void tally_record(run_tallies* t, const user_record& rec, int64_t index, const user_verdict& v) {
    if (index == 0) return;
    if (user_protected(rec)) t->protected_count++;
    if (user_locked(rec)) t->locked_count++;
    if (user_deleted(rec)) t->deleted_count++;
    if (v.eligible) t->eligible_count++;
}

int64_t processed_count(const run_tallies& t) {
    return t.records_read > 1 ? t.records_read - 1 : 0;
}

double eligible_percentage(const run_tallies& t) {
    int64_t processed = processed_count(t);
    if (processed == 0) return 0.0;
    return static_cast<double>(t.eligible_count) / static_cast<double>(processed) * 100.0;
}
