#include "rules/run_zone.h"

#include <gtest/gtest.h>

namespace {

run_zone est() {
    return zone_from_tz("EST5EDT");
}

// Noon local standard time of a date in the zone, as a moment.
int64_t noon(int y, int m, int d, const run_zone& z) {
    return moment_of_local(y, m, d, 12, 0, 0, z);
}

TEST(Zone, ShortFormsGiveOffsetAndSummer) {
    struct {
        const char* tz;
        int32_t offset;
        bool summer;
    } cases[] = {
        {"EST5EDT", -5 * 3600, true},
        {"EST5", -5 * 3600, false},
        {"MEZ-1MES", 3600, true},
        {"UTC0", 0, false},
        {"GMT+0BST", 0, true},
        {"ABC+5DEF", -5 * 3600, true},
        {"ABC-13XYZ", 13 * 3600, true},
        {"ABC24DEF", -24 * 3600, true},
        {"ABC005DEF", -5 * 3600, true},  // leading zeros are harmless
        // More than a day off is no zone: EST5EDT, as for any other form.
        {"ABC99DEF", -5 * 3600, true},
        {"EST25EDT", -5 * 3600, true},
        {"ABC-25", -5 * 3600, true},
        {"ABC99999999999DEF", -5 * 3600, true},
        {"Europe/Berlin", -5 * 3600, true},
        {nullptr, -5 * 3600, true},
    };
    for (const auto& c : cases) {
        run_zone z = zone_from_tz(c.tz);
        EXPECT_EQ(z.std_offset, c.offset) << (c.tz ? c.tz : "(unset)");
        EXPECT_EQ(z.has_summer, c.summer) << (c.tz ? c.tz : "(unset)");
    }
}

// The first and last day of summer time, each year by its own rule, as
// local dates: summer time holds at noon on both and at noon on neither of
// the days around them.
TEST(Zone, SummerTimeFollowsTheYearsRules) {
    struct {
        int year, first_month, first_day, last_month, last_day;
    } cases[] = {
        {1918, 3, 31, 10, 26}, {1919, 3, 30, 10, 25}, {1920, 3, 28, 10, 30}, {1930, 4, 27, 9, 27},
        {1950, 4, 30, 9, 23},  {1960, 4, 24, 10, 29}, {1966, 4, 24, 10, 29}, {1967, 4, 30, 10, 28},
        {1969, 4, 27, 10, 25}, {1974, 1, 6, 10, 26},  {1975, 2, 23, 10, 25}, {1976, 4, 25, 10, 30},
        {1986, 4, 27, 10, 25}, {1987, 4, 5, 10, 24},  {2006, 4, 2, 10, 28},  {2007, 3, 11, 11, 3},
        {2024, 3, 10, 11, 2},  {2037, 3, 8, 10, 31},  {2038, 3, 14, 11, 6},  {2100, 3, 14, 11, 6},
    };
    for (run_zone z : {est(), zone_from_tz("MEZ-1MES"), zone_from_tz("ABC-13XYZ")}) {
        for (const auto& c : cases) {
            int y = c.year;
            EXPECT_FALSE(summer_time_at(noon(y, c.first_month, c.first_day - 1, z), z)) << y;
            EXPECT_TRUE(summer_time_at(noon(y, c.first_month, c.first_day, z), z)) << y;
            EXPECT_TRUE(summer_time_at(noon(y, c.last_month, c.last_day, z), z)) << y;
            EXPECT_FALSE(summer_time_at(noon(y, c.last_month, c.last_day + 1, z), z)) << y;
        }
    }
}

TEST(Zone, WarTimeRunsWithoutABreak) {
    run_zone z = est();
    EXPECT_FALSE(summer_time_at(noon(1942, 2, 8, z), z));
    for (int y = 1942; y <= 1945; y++)
        for (int m = y == 1942 ? 3 : 1; m <= (y == 1945 ? 9 : 12); m++)
            EXPECT_TRUE(summer_time_at(noon(y, m, 1, z), z)) << y << "-" << m;
    EXPECT_TRUE(summer_time_at(noon(1945, 9, 29, z), z));
    EXPECT_FALSE(summer_time_at(noon(1945, 9, 30, z), z));
    EXPECT_FALSE(summer_time_at(noon(1917, 7, 1, z), z));
    EXPECT_FALSE(summer_time_at(noon(1883, 7, 1, z), z));
}

TEST(Zone, ChangesComeAtTwoLocalTime) {
    for (const char* tz : {"EST5EDT", "MEZ-1MES", "ABC9DEF"}) {
        run_zone z = zone_from_tz(tz);
        // 10 March 2024: 1:59:59 standard time, then 3:00 summer time.
        int64_t spring = moment_of_local(2024, 3, 10, 3, 0, 0, z);
        EXPECT_EQ(spring, moment_of_local(2024, 3, 10, 1, 59, 59, z) + 1) << tz;
        EXPECT_TRUE(summer_time_at(spring, z)) << tz;
        EXPECT_FALSE(summer_time_at(spring - 1, z)) << tz;
        // The hour that never comes is read in standard time.
        EXPECT_EQ(moment_of_local(2024, 3, 10, 2, 30, 0, z), spring + 1800) << tz;
        // 3 November 2024: 1:30 comes twice; the first is meant.
        int64_t first = moment_of_local(2024, 11, 3, 1, 30, 0, z);
        EXPECT_TRUE(summer_time_at(first, z)) << tz;
        EXPECT_FALSE(summer_time_at(first + 3600, z)) << tz;
        EXPECT_EQ(local_time_of(first + 3600, z).tm_hour, 1) << tz;
        EXPECT_EQ(moment_of_local(2024, 11, 3, 2, 0, 0, z), first + 5400) << tz;  // 2:00 standard
    }
}

TEST(Zone, LocalTimeFillsEveryField) {
    run_zone z = est();
    // 22 December 2026, 12:00 UTC: a Tuesday, 7:00 EST, day 355 of the year.
    struct tm t = local_time_of(1797940800, z);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 22);
    EXPECT_EQ(t.tm_hour, 7);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_wday, 2);
    EXPECT_EQ(t.tm_yday, 355);
    EXPECT_EQ(t.tm_isdst, 0);
    // Before 1970 and far after 2038 alike.
    struct tm old = local_time_of(moment_of_local(1965, 7, 4, 9, 30, 15, z), z);
    EXPECT_EQ(old.tm_year, 65);
    EXPECT_EQ(old.tm_hour, 9);
    EXPECT_EQ(old.tm_sec, 15);
    EXPECT_EQ(old.tm_wday, 0);  // a Sunday
    EXPECT_EQ(old.tm_isdst, 1);
    EXPECT_EQ(local_time_of(moment_of_local(2200, 1, 1, 0, 0, 0, z), z).tm_year, 300);
}

TEST(Zone, MonthsAndDaysCarryOver) {
    run_zone z = zone_from_tz("UTC0");
    struct {
        int64_t y, m, d;
        int64_t same_y, same_m, same_d;
    } cases[] = {
        {1991, 13, 1, 1992, 1, 1},  {1992, 0, 15, 1991, 12, 15}, {1992, -1, 1, 1991, 11, 1},
        {1991, 2, 30, 1991, 3, 2},  {1991, 12, 0, 1991, 11, 30}, {1970, -9, -9, 1969, 2, 19},
        {2069, 99, 99, 2077, 6, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moment_of_local(c.y, c.m, c.d, 0, 0, 0, z),
                  moment_of_local(c.same_y, c.same_m, c.same_d, 0, 0, 0, z))
            << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(moment_of_local(1970, 1, 1, 0, 0, 0, z), 0);
    EXPECT_EQ(moment_of_local(1969, 12, 31, 0, 0, 0, z), -86400);
}

// The calendar's summer days give the moments moment_of_local gives, for
// every day a two-digit date reaches and beyond, at the times of day around
// each change and at the ends of the day.
TEST(Zone, SummerCalendarAgreesWithMomentOfLocal) {
    for (const char* tz : {"EST5EDT", "EST5", "MEZ-1MES", "ABC-13XYZ", "ABC24DEF", "GMT+0BST"}) {
        run_zone z = zone_from_tz(tz);
        for (int sod :
             {0, 1, 3599, 3600, 5400, 7199, 7200, 9000, 10799, 10800, 43200, 82800, 86399}) {
            summer_calendar c = make_summer_calendar(z, sod);
            for (int64_t day = local_day_number(1940, 1, 1); day < local_day_number(2100, 1, 1);
                 day++)
                ASSERT_EQ(moment_of_local_day(day, c),
                          moment_of_local(1970, 1, 1 + day, sod / 3600, sod / 60 % 60, sod % 60, z))
                    << tz << " day " << day << " second " << sod;
        }
    }
}

// Dates as a day count reads them: months and days out of their ranges, the
// years of the calendar and those either side of it.
TEST(Zone, SummerCalendarDatesAgreeWithMomentOfLocal) {
    for (const char* tz : {"EST5EDT", "UTC0", "ABC-13XYZ"}) {
        run_zone z = zone_from_tz(tz);
        for (int sod : {0, 3599, 7200, 10799, 86399}) {
            summer_calendar c = make_summer_calendar(z, sod);
            for (int64_t y = summer_calendar::first_year - 2;
                 y <= summer_calendar::first_year + summer_calendar::years + 1; y++)
                for (int64_t m = -10; m <= 100; m += (m >= 0 && m <= 13) ? 1 : 7)
                    for (int64_t d = -10; d <= 100; d++)
                        ASSERT_EQ(moment_of_local_date(y, m, d, c),
                                  moment_of_local(y, m, d, sod / 3600, sod / 60 % 60, sod % 60, z))
                            << tz << " " << y << "-" << m << "-" << d << " second " << sod;
        }
    }
}

}  // namespace
