// The run's time zone, worked out by rostrim itself rather than by the C
// library, so that a day count is the same on every system and does not
// move with the host's zone data.
//
// TZ of the form "EST5" or "EST5EDT" (three letters, a whole number of hours
// west of Greenwich, -24 to 24, optionally three more letters) names the
// zone; anything else, or none, is EST5EDT. The host's own zone setting is
// never used. A zone with a summer name keeps summer time, one hour ahead,
// on the dates the United States have kept it, as the New York rules of the
// tz database have them: changes at 2:00 local time, the war years, 1974
// and 1975, 1987 and 2007. Before 1918 every zone keeps standard time.
#pragma once

#include <cstdint>
#include <ctime>

struct run_zone {
    int32_t std_offset = -5 * 3600;  // seconds east of Greenwich
    bool has_summer = true;
};

bool tz_has_run_form(const char* tz);
run_zone zone_from_tz(const char* tz);

// Summer time is kept at the moment t (seconds since 1970, UTC).
bool summer_time_at(int64_t t, const run_zone& z);
// The local calendar time of t, struct tm's fields all filled in.
struct tm local_time_of(int64_t t, const run_zone& z);
// The moment a local time stands for. The month and day may lie outside
// their ranges and carry over, as mktime's do. A time that comes twice, in
// the hour the clocks go back, is the first of the two; one that never
// comes, in the hour they go forward, is read in standard time.
int64_t moment_of_local(int64_t year, int64_t month, int64_t day, int hour, int minute, int second,
                        const run_zone& z);

// Days since 1 January 1970 of a date, month and day carrying over as in
// moment_of_local.
int64_t local_day_number(int64_t year, int64_t month, int64_t day);

// Many dates read at one time of day, as the day count reads every last
// call at the run's: the local days on which that time of day is summer
// time are worked out once for each year, so that a date costs its day
// number and two comparisons instead of the rules' dates again.
struct summer_calendar {
    run_zone zone;
    int second_of_day = 0;  // 0 to 86399
    static constexpr int64_t first_year = 1960;
    static constexpr int years = 130;     // every year a two-digit date reaches
    int32_t jan1[years + 1] = {};         // the day number of each 1 January
    int32_t month_start[years][12] = {};  // and of each first of a month
    int64_t day_offset = 0;               // a day's moment at the time of day: day * 86400 + this
    int rule_lag = 0;                     // 1 where the time of day is before 1:00
    // The summer days of each year by its rule, as day numbers; first
    // after last where there are none.
    int32_t first[years] = {};
    int32_t last[years] = {};
    int32_t war_first = 1, war_last = 0;
};
summer_calendar make_summer_calendar(const run_zone& z, int second_of_day);
// moment_of_local of that day at the calendar's time of day.
int64_t moment_of_local_day(int64_t day, const summer_calendar& c);
// The same of a date, month and day carrying over.
int64_t moment_of_local_date(int64_t year, int64_t month, int64_t day, const summer_calendar& c);
