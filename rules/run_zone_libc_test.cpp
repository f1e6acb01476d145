// The zone rules written down in run_zone.cpp against the C library's, for
// the zones the host's tz data knows by these names, so that moving the
// zone work into rostrim did not move a single day count. The zone files
// keep only the country's rules, which before 1967 lack New York's own
// years; from 1967 on they must agree to the second.
#include "rules/run_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

struct libc_zone {
    explicit libc_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~libc_zone() {
        unsetenv("TZ");
        tzset();
    }
};

TEST(ZoneAgainstLibc, LocalTimesAgreeFrom1967) {
    for (const char* tz : {"EST5EDT", "CST6CDT", "MST7MDT", "PST8PDT"}) {
        libc_zone libc(tz);
        run_zone z = zone_from_tz(tz);
        // Every quarter hour, in steps that pass through every change.
        for (int64_t t = moment_of_local(1967, 1, 1, 0, 0, 0, z);
             t < moment_of_local(2080, 1, 1, 0, 0, 0, z); t += 900 + 3600 * 24 * 3) {
            time_t tt = static_cast<time_t>(t);
            struct tm want;
            localtime_r(&tt, &want);
            struct tm got = local_time_of(t, z);
            ASSERT_EQ(got.tm_isdst, want.tm_isdst) << tz << " " << t;
            ASSERT_EQ(got.tm_hour, want.tm_hour) << tz << " " << t;
            ASSERT_EQ(got.tm_mday, want.tm_mday) << tz << " " << t;
            ASSERT_EQ(got.tm_wday, want.tm_wday) << tz << " " << t;
            ASSERT_EQ(got.tm_yday, want.tm_yday) << tz << " " << t;
        }
    }
}

// mktime as the day count called it: any date, the run's time of day, the
// zone left to choose summer or standard time. The hour the clocks go back
// is left out: there the C library's choice depends on its earlier calls.
TEST(ZoneAgainstLibc, MomentsOfLocalTimesAgree) {
    for (const char* tz : {"EST5EDT", "PST8PDT", "EST5", "UTC0"}) {
        libc_zone libc(tz);
        run_zone z = zone_from_tz(tz);
        for (int year = 1969; year <= 2077; year++) {
            for (int yday = 0; yday < 366; yday++) {
                for (int hour : {0, 1, 2, 3, 12, 23}) {
                    struct tm t {};
                    t.tm_year = year - 1900;
                    t.tm_mday = 1 + yday;
                    t.tm_hour = hour;
                    t.tm_min = 30;
                    t.tm_isdst = -1;
                    int64_t want = static_cast<int64_t>(mktime(&t));
                    if (hour == 1 && t.tm_isdst == 0 && t.tm_mon >= 9) {
                        // Perhaps the second 1:30 of the night the clocks go back.
                        if (summer_time_at(want - 3600, z)) continue;
                    }
                    ASSERT_EQ(moment_of_local(year, 1, 1 + yday, hour, 30, 0, z), want)
                        << tz << " " << year << " day " << yday << " " << hour << ":30";
                }
            }
        }
    }
}

}  // namespace
