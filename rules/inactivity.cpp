#include "rules/inactivity.h"

#include <cstdlib>
#include <cstring>

#include "bbsdata/stored_text.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A piece of at most two characters from place at (from 0) of a text of
// len characters, read like atoi: blanks skipped, one sign, digits up to
// the first other character.
int read_piece(const char* text, size_t len, size_t at) {
    if (at >= len) return 0;
    const char* p = text + at;
    const char* end = text + (len < at + 2 ? len : at + 2);
    while (p < end && is_blank(*p)) p++;
    int sign = 1;
    if (p < end && (*p == '+' || *p == '-')) sign = *p++ == '-' ? -1 : 1;
    int value = 0;
    while (p < end && is_digit(*p)) value = value * 10 + (*p++ - '0');
    return sign * value;
}

constexpr int64_t seconds_per_day = 86400;

}  // namespace

run_clock make_run_clock(int64_t now, const run_zone& zone) {
    run_clock c;
    c.now = now;
    c.zone = zone;
    c.local = local_time_of(now, zone);
    c.calendar =
        make_summer_calendar(zone, c.local.tm_hour * 3600 + c.local.tm_min * 60 + c.local.tm_sec);
    c.today = local_day_number(c.local.tm_year + 1900, c.local.tm_mon + 1, c.local.tm_mday);
    return c;
}

run_clock read_run_clock() {
    return make_run_clock(static_cast<int64_t>(time(nullptr)), zone_from_tz(std::getenv("TZ")));
}

namespace {

int32_t days_since(int month, int day, int year, const run_clock& clock) {
    int64_t last =
        moment_of_local_date(year < 70 ? 2000 + year : 1900 + year, month, day, clock.calendar);
    int64_t days = (clock.now - last) / seconds_per_day;
    if (days > INT32_MAX) return INT32_MAX;
    if (days < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(days);
}

// Eight characters with digits where the pieces are, as the BBS writes
// every date: each piece is its two digits.
template <typename C>
bool all_digit_date(const C* t) {
    return is_digit(static_cast<char>(t[0])) && is_digit(static_cast<char>(t[1])) &&
           is_digit(static_cast<char>(t[3])) && is_digit(static_cast<char>(t[4])) &&
           is_digit(static_cast<char>(t[6])) && is_digit(static_cast<char>(t[7]));
}
template <typename C>
int two_digits(const C* t) {
    return (t[0] - '0') * 10 + (t[1] - '0');
}
// The count of such a date.
template <typename C>
int32_t days_of_digits(const C* t, const run_clock& clock) {
    return days_since(two_digits(t), two_digits(t + 3), two_digits(t + 6), clock);
}

// Whole calendar days from a date, read as the day count reads it, to
// today; -1 for a date after today. By the calendar, not the clock: a change
// of summer time between the two moves no call to another day.
int64_t days_ago(int month, int day, int year, const run_clock& clock) {
    int64_t y = year < 70 ? 2000 + year : 1900 + year;
    int64_t i = y - summer_calendar::first_year;
    int64_t n = month >= 1 && month <= 12 && i >= 0 && i < summer_calendar::years
                    ? clock.calendar.month_start[i][month - 1] + int64_t(day) - 1
                    : local_day_number(y, month, day);
    return n <= clock.today ? clock.today - n : -1;
}
template <typename C>
int64_t days_ago_of_digits(const C* t, const run_clock& clock) {
    return days_ago(two_digits(t), two_digits(t + 3), two_digits(t + 6), clock);
}
int64_t days_ago_of_date(const char* t, size_t len, const run_clock& clock) {
    if (len == 8 && all_digit_date(t)) return days_ago_of_digits(t, clock);
    return days_ago(read_piece(t, len, 0), read_piece(t, len, 3), read_piece(t, len, 6), clock);
}

// The count of a date text whose first len characters (at most 8) are all
// that a piece can reach.
int32_t days_of_date(const char* t, size_t len, const run_clock& clock) {
    if (len == 8 && all_digit_date(t)) return days_of_digits(t, clock);
    return days_since(read_piece(t, len, 0), read_piece(t, len, 3), read_piece(t, len, 6), clock);
}

// A stored date of eight characters, digits where the pieces are, and
// separators that are neither a colour code nor a 0 byte: its text is the
// stored bytes as they are, which need no conversion to be read. (Bytes 1
// and 2 go the long way too, for a test the shorter.)
bool plain_stored_date(const unsigned char* field) {
    static_assert(colour_code_ctrl < colour_code_caret);
    auto plain = [](unsigned char c) { return c > colour_code_ctrl && c != colour_code_caret; };
    return field[0] == 8 && all_digit_date(field + 1) && plain(field[3]) && plain(field[6]);
}

}  // namespace

int32_t count_inactive_days(const char* date_text, const run_clock& clock) {
    return days_of_date(date_text, strnlen(date_text, 8), clock);
}

user_verdict classify_user(const user_record& rec, int64_t index, const run_clock& clock,
                           const inactivity_rules& rules) {
    user_verdict v;
    v.index = index;
    if (index == 0) return v;
    const unsigned char* stored = rec.bytes + last_on_at;
    bool in_place = plain_stored_date(stored);
    if (user_protected(rec) || user_locked(rec) || user_deleted(rec)) {
        // Judged by no rule, but their calls show the board is called.
        if (in_place) {
            v.days_since_call = days_ago_of_digits(stored + 1, clock);
        } else {
            size_t len = strtp2c_to(stored, user_record_size - last_on_at, v.date_text);
            if (len != 6 || std::memcmp(v.date_text, "Never.", 6) != 0)
                v.days_since_call = days_ago_of_date(v.date_text, len < 8 ? len : 8, clock);
            v.date_text[0] = '\0';
        }
        return v;
    }

    size_t n = 8;
    v.calls = user_calls(rec);
    if (in_place) {
        // Read where it lies; only a listed user's date is copied out.
        v.inactive_days = days_of_digits(stored + 1, clock);
        v.days_since_call = days_ago_of_digits(stored + 1, clock);
    } else {
        // Converted straight into the verdict: most users are not eligible,
        // and those that are need no second copy.
        n = strtp2c_to(stored, user_record_size - last_on_at, v.date_text);
        if (n == 6 && std::memcmp(v.date_text, "Never.", 6) == 0) {
            std::memcpy(v.date_text, "01/01/88", 9);
            n = 8;
        } else {
            v.days_since_call = days_ago_of_date(v.date_text, n < 8 ? n : 8, clock);
        }
        v.inactive_days = days_of_date(v.date_text, n < 8 ? n : 8, clock);
    }

    // The days first: most users called lately, and fail each rule at its
    // first test, at the cost the fixed figures had.
    const inactivity_rule* r = rules.rule;
    int32_t days = v.inactive_days;
    if (days > r[2].days && r[2].on)
        v.deletion_reason = 3;
    else if (days >= r[1].days && v.calls <= r[1].calls && r[1].on)
        v.deletion_reason = 2;
    else if (days >= r[0].days && v.calls <= r[0].calls && r[0].on)
        v.deletion_reason = 1;
    v.eligible = v.deletion_reason != 0;
    if (v.eligible) {
        if (in_place) {
            std::memcpy(v.date_text, stored + 1, 8);
            v.date_text[8] = '\0';
        }
        v.date_len = n;
        v.user_name_len =
            strtp2c_to(rec.bytes + user_name_at, user_record_size - user_name_at, v.user_name);
        v.real_name_len =
            strtp2c_to(rec.bytes + real_name_at, user_record_size - real_name_at, v.real_name);
    } else {
        v.date_text[0] = '\0';
    }
    return v;
}

void tally_record(run_tallies* t, const user_record& rec, int64_t index, const user_verdict& v) {
    if (index == 0) return;
    // One test for the many users with no flag; counting those with one
    // costs the run nothing per user.
    if (user_protected(rec) | user_locked(rec) | user_deleted(rec)) {
        if (user_protected(rec)) t->protected_count++;
        if (user_locked(rec)) t->locked_count++;
        if (user_deleted(rec)) t->deleted_count++;
        t->exempt_count++;
    }
    if (v.eligible) t->eligible_count++;
    if (v.days_since_call >= 0 && v.days_since_call < t->days_since_last_caller)
        t->days_since_last_caller = v.days_since_call;
}

int64_t processed_count(const run_tallies& t) {
    return t.records_read > 1 ? t.records_read - 1 : 0;
}

bool guard_trips(const run_tallies& t) {
    int64_t active = processed_count(t) - t.exempt_count;
    if (t.eligible_count * 2 <= active) return false;
    return t.eligible_count >= 10 || t.days_since_last_caller >= quiet_board_days;
}

double eligible_percentage(const run_tallies& t) {
    int64_t processed = processed_count(t);
    if (processed == 0) return 0.0;
    return static_cast<double>(t.eligible_count) / static_cast<double>(processed) * 100.0;
}

user_verdict describe_user(const user_record& rec, int64_t index, const run_clock& clock) {
    user_verdict v;
    v.index = index;
    v.calls = user_calls(rec);
    size_t n = strtp2c_to(rec.bytes + last_on_at, user_record_size - last_on_at, v.date_text);
    if (n == 6 && std::memcmp(v.date_text, "Never.", 6) == 0) {
        std::memcpy(v.date_text, "01/01/88", 9);
        n = 8;
    }
    v.date_len = n;
    v.inactive_days = days_of_date(v.date_text, n < 8 ? n : 8, clock);
    v.user_name_len =
        strtp2c_to(rec.bytes + user_name_at, user_record_size - user_name_at, v.user_name);
    v.real_name_len =
        strtp2c_to(rec.bytes + real_name_at, user_record_size - real_name_at, v.real_name);
    return v;
}
