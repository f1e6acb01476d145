#include "rules/run_zone.h"

#include <cstring>

namespace {

constexpr int64_t day_seconds = 86400;

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool three_letters(const char* p) {
    return is_letter(p[0]) && is_letter(p[1]) && is_letter(p[2]);
}

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to a proleptic Gregorian date (month 1 to 12).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// 0 for Sunday; 1 January 1970 was a Thursday.
int weekday_of(int64_t days) {
    return static_cast<int>(days + 4 - floor_div(days + 4, 7) * 7);
}

// A change of the clocks on a Sunday of a month: the last one (week 0), the
// first, the second; or, where week is -1, on the fixed day.
struct change_day {
    int month, week, day;
};
constexpr change_day last_sun(int m) {
    return {m, 0, 0};
}
constexpr change_day nth_sun(int m, int n) {
    return {m, n, 0};
}
constexpr change_day on(int m, int d) {
    return {m, -1, d};
}

// The years with summer time outside the war, first year to last. The
// years from 1920 to 1966 are New York City's own; the rest are the
// country's.
struct summer_rule {
    int from, to;
    change_day begins, ends;
};
constexpr summer_rule summer_rules[] = {
    {1918, 1919, last_sun(3), last_sun(10)},   {1920, 1920, last_sun(3), last_sun(10)},
    {1921, 1941, last_sun(4), last_sun(9)},    {1946, 1954, last_sun(4), last_sun(9)},
    {1955, 1973, last_sun(4), last_sun(10)},   {1974, 1974, on(1, 6), last_sun(10)},
    {1975, 1975, on(2, 23), last_sun(10)},     {1976, 1986, last_sun(4), last_sun(10)},
    {1987, 2006, nth_sun(4, 1), last_sun(10)}, {2007, INT32_MAX, nth_sun(3, 2), nth_sun(11, 1)},
};

int64_t day_of_change(int64_t year, const change_day& c) {
    if (c.week < 0) return days_from_civil(year, c.month, c.day);
    if (c.week == 0) {
        int64_t next_first =
            c.month == 12 ? days_from_civil(year + 1, 1, 1) : days_from_civil(year, c.month + 1, 1);
        int64_t last = next_first - 1;
        return last - weekday_of(last);
    }
    int64_t first = days_from_civil(year, c.month, 1);
    return first + (7 - weekday_of(first)) % 7 + 7 * (c.week - 1);
}

// Summer time begins at 2:00 standard time and ends at 2:00 summer time.
int64_t begins_at(int64_t day, const run_zone& z) {
    return day * day_seconds + 2 * 3600 - z.std_offset;
}
int64_t ends_at(int64_t day, const run_zone& z) {
    return day * day_seconds + 2 * 3600 - (z.std_offset + 3600);
}

}  // namespace

bool tz_has_run_form(const char* tz) {
    if (!tz || std::strlen(tz) < 4 || !three_letters(tz)) return false;
    const char* p = tz + 3;
    if (*p == '+' || *p == '-') p++;
    // Leading zeros are harmless; no zone is more than a day off.
    if (!is_digit(*p)) return false;
    int hours = 0;
    for (; is_digit(*p); p++)
        if ((hours = hours * 10 + (*p - '0')) > 24) return false;
    return *p == '\0' || (std::strlen(p) == 3 && three_letters(p));
}

run_zone zone_from_tz(const char* tz) {
    run_zone z;
    if (!tz_has_run_form(tz)) return z;
    const char* p = tz + 3;
    int sign = 1;  // hours west are positive in TZ, negative as an offset
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int hours = 0;
    while (is_digit(*p)) hours = hours * 10 + (*p++ - '0');
    z.std_offset = -sign * hours * 3600;
    z.has_summer = *p != '\0';
    return z;
}

bool summer_time_at(int64_t t, const run_zone& z) {
    if (!z.has_summer) return false;
    if (t >= begins_at(days_from_civil(1942, 2, 9), z) &&
        t < ends_at(days_from_civil(1945, 9, 30), z))
        return true;
    int64_t year;
    int month, day;
    civil_from_days(floor_div(t + z.std_offset, day_seconds), &year, &month, &day);
    for (const summer_rule& r : summer_rules) {
        if (year < r.from || year > r.to) continue;
        return t >= begins_at(day_of_change(year, r.begins), z) &&
               t < ends_at(day_of_change(year, r.ends), z);
    }
    return false;
}

struct tm local_time_of(int64_t t, const run_zone& z) {
    bool summer = summer_time_at(t, z);
    int64_t local = t + z.std_offset + (summer ? 3600 : 0);
    int64_t days = floor_div(local, day_seconds);
    int64_t secs = local - days * day_seconds;
    int64_t year;
    int month, day;
    civil_from_days(days, &year, &month, &day);
    struct tm out {};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_hour = static_cast<int>(secs / 3600);
    out.tm_min = static_cast<int>(secs / 60 % 60);
    out.tm_sec = static_cast<int>(secs % 60);
    out.tm_wday = weekday_of(days);
    out.tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1));
    out.tm_isdst = summer ? 1 : 0;
    return out;
}

int64_t local_day_number(int64_t year, int64_t month, int64_t day) {
    year += floor_div(month - 1, 12);
    month -= floor_div(month - 1, 12) * 12;
    return days_from_civil(year, static_cast<int>(month), 1) + day - 1;
}

int64_t moment_of_local(int64_t year, int64_t month, int64_t day, int hour, int minute, int second,
                        const run_zone& z) {
    int64_t days = local_day_number(year, month, day);
    int64_t local = days * day_seconds + hour * 3600 + minute * 60 + second;
    int64_t as_standard = local - z.std_offset;
    int64_t as_summer = as_standard - 3600;
    if (z.has_summer && summer_time_at(as_summer, z)) return as_summer;
    return as_standard;
}

// moment_of_local reads a local time as summer time when summer_time_at
// holds for it as such, t = day * 86400 + second_of_day - offset - 3600.
// Against a change on day c, t >= begins_at(c) comes to
// (day - c) * 86400 + second_of_day >= 3 hours and t < ends_at(c) to
// (day - c) * 86400 + second_of_day < 2 hours: whole days once the time of
// day is fixed. The year whose rule applies is that of t in standard time,
// the day before where the time of day is before 1:00.
namespace {

int32_t first_summer_day(int64_t begins, int second_of_day) {
    return static_cast<int32_t>(begins + (second_of_day < 3 * 3600 ? 1 : 0));
}
int32_t last_summer_day(int64_t ends, int second_of_day) {
    return static_cast<int32_t>(ends - (second_of_day >= 2 * 3600 ? 1 : 0));
}

}  // namespace

summer_calendar make_summer_calendar(const run_zone& z, int second_of_day) {
    summer_calendar c;
    c.zone = z;
    c.second_of_day = second_of_day;
    c.day_offset = second_of_day - z.std_offset;
    c.rule_lag = second_of_day < 3600 ? 1 : 0;
    for (int i = 0; i <= summer_calendar::years; i++)
        c.jan1[i] = static_cast<int32_t>(days_from_civil(summer_calendar::first_year + i, 1, 1));
    for (int i = 0; i < summer_calendar::years; i++)
        for (int m = 0; m < 12; m++)
            c.month_start[i][m] =
                static_cast<int32_t>(days_from_civil(summer_calendar::first_year + i, m + 1, 1));
    for (int i = 0; i < summer_calendar::years; i++) {
        int64_t year = summer_calendar::first_year + i;
        c.first[i] = 1;
        c.last[i] = 0;
        if (!z.has_summer) continue;
        for (const summer_rule& r : summer_rules) {
            if (year < r.from || year > r.to) continue;
            c.first[i] = first_summer_day(day_of_change(year, r.begins), second_of_day);
            c.last[i] = last_summer_day(day_of_change(year, r.ends), second_of_day);
            break;
        }
    }
    if (z.has_summer) {
        c.war_first = first_summer_day(days_from_civil(1942, 2, 9), second_of_day);
        c.war_last = last_summer_day(days_from_civil(1945, 9, 30), second_of_day);
    }
    return c;
}

namespace {

// The moment of day at the calendar's time of day, where rule_day, the day
// whose year's rule decides, lies in the year of index i.
int64_t moment_in_year(int64_t day, int64_t i, const summer_calendar& c) {
    int64_t standard = day * day_seconds + c.second_of_day - c.zone.std_offset;
    bool summer =
        (day >= c.war_first && day <= c.war_last) || (day >= c.first[i] && day <= c.last[i]);
    return summer ? standard - 3600 : standard;
}

int64_t moment_outside_calendar(int64_t day, const summer_calendar& c) {
    int s = c.second_of_day;
    return moment_of_local(1970, 1, 1 + day, s / 3600, s / 60 % 60, s % 60, c.zone);
}

// Moves i from a year near that of rule_day to its own; false outside the
// calendar's years.
bool year_of_day(int64_t rule_day, int64_t* i, const summer_calendar& c) {
    if (rule_day < c.jan1[0] || rule_day >= c.jan1[summer_calendar::years]) return false;
    while (rule_day < c.jan1[*i]) --*i;
    while (rule_day >= c.jan1[*i + 1]) ++*i;
    return true;
}

}  // namespace

int64_t moment_of_local_day(int64_t day, const summer_calendar& c) {
    if (!c.zone.has_summer) return day * day_seconds + c.second_of_day - c.zone.std_offset;
    int64_t rule_day = day - (c.second_of_day < 3600 ? 1 : 0);
    // A year is never more than a day off the average year's reckoning.
    int64_t i = (rule_day - c.jan1[0]) * 400 / 146097;
    if (i < 0 || i >= summer_calendar::years || !year_of_day(rule_day, &i, c))
        return moment_outside_calendar(day, c);
    return moment_in_year(day, i, c);
}

int64_t moment_of_local_date(int64_t year, int64_t month, int64_t day, const summer_calendar& c) {
    int64_t i = year - summer_calendar::first_year;
    if (month < 1 || month > 12 || i < 0 || i >= summer_calendar::years)
        return moment_of_local_day(local_day_number(year, month, day), c);
    int64_t n = c.month_start[i][month - 1] + day - 1;
    int64_t standard = n * day_seconds + c.day_offset;
    if (!c.zone.has_summer) return standard;
    // Nearly always the rule of the date's own year decides; a day carried
    // past the year's end, or the first hour of 1 January, goes the long way.
    int64_t rule_day = n - c.rule_lag;
    if (rule_day < c.jan1[i] || rule_day >= c.jan1[i + 1]) return moment_of_local_day(n, c);
    bool summer = (n >= c.war_first && n <= c.war_last) || (n >= c.first[i] && n <= c.last[i]);
    return summer ? standard - 3600 : standard;
}
