#include "rules/inactivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const inactivity_rules standard;

// The run's clock at a local time in the zone tz (nullptr: TZ unset).
run_clock clock_at(const char* tz, int year, int month, int day, int hour = 12, int minute = 0) {
    run_zone zone = zone_from_tz(tz);
    return make_run_clock(moment_of_local(year, month, day, hour, minute, 0, zone), zone);
}

std::chrono::sys_days civil(int y, int m, int d) {
    return std::chrono::sys_days{std::chrono::year{y} / m / d};
}

// Whole calendar days from one civil date to another.
int32_t calendar_days(int y1, int m1, int d1, int y2, int m2, int d2) {
    return static_cast<int32_t>((civil(y2, m2, d2) - civil(y1, m1, d1)).count());
}

// The date text of the day that lies the given number of days before the
// clock's local date.
std::string days_before(const run_clock& clock, int days) {
    std::chrono::year_month_day ymd{
        civil(clock.local.tm_year + 1900, clock.local.tm_mon + 1, clock.local.tm_mday) -
        std::chrono::days{days}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%02d", unsigned(ymd.month()), unsigned(ymd.day()),
                  int(ymd.year()) % 100);
    return buf;
}

std::vector<unsigned char> counted(const std::string& s) {
    std::vector<unsigned char> v(s.size() + 1);
    v[0] = static_cast<unsigned char>(s.size());
    for (size_t i = 0; i < s.size(); i++) v[i + 1] = static_cast<unsigned char>(s[i]);
    return v;
}

user_record make_user(const std::string& last_on, int16_t calls, unsigned char flags = 0,
                      unsigned char protect = 0) {
    user_record r{};
    auto put = [&](size_t at, const std::vector<unsigned char>& v) {
        std::copy(v.begin(), v.end(), r.bytes + at);
    };
    put(user_name_at, counted("^1SOME ONE"));
    put(real_name_at, counted("Some One"));
    put(last_on_at, counted(last_on));
    r.bytes[flags_at] = flags;
    r.bytes[protect_at] = protect;
    r.bytes[calls_at] = static_cast<unsigned char>(calls & 0xFF);
    r.bytes[calls_at + 1] = static_cast<unsigned char>((calls >> 8) & 0xFF);
    return r;
}

TEST(Rules, ThresholdsAndRuleOrder) {
    run_clock clock = clock_at("UTC0", 1992, 1, 15);
    struct {
        int days, calls, reason;
    } cases[] = {
        {365, 4, 0}, {365, 3, 2}, {366, 4, 3}, {366, 32767, 3}, {90, 3, 2}, {89, 3, 0},
        {89, 1, 1},  {90, 4, 0},  {30, 1, 1},  {29, 1, 0},      {30, 2, 0}, {100, 1, 2},
        {30, 0, 1},  {30, -5, 1}, {29, -5, 0}, {0, 0, 0},       {-3, 0, 0},
    };
    for (const auto& c : cases) {
        user_verdict v =
            classify_user(make_user(days_before(clock, c.days), static_cast<int16_t>(c.calls)), 7,
                          clock, standard);
        EXPECT_EQ(v.inactive_days, c.days) << days_before(clock, c.days);
        EXPECT_EQ(v.deletion_reason, c.reason) << c.days << " days, " << c.calls << " calls";
        EXPECT_EQ(v.eligible, c.reason != 0);
    }
}

// Rules the sysop chose: each rule's own bounds, a rule switched off, and
// the order 3, 2, 1 whatever the figures, so that a rule 1 wider than rule 2
// still loses to it where both hold.
TEST(Rules, ChosenRulesKeepTheirNumbersAndOrder) {
    run_clock clock = clock_at("UTC0", 1992, 1, 15);
    inactivity_rules two_years;  // RULE3=730 RULE2=OFF RULE1=7/1
    two_years.rule[2].days = 730;
    two_years.rule[1].on = false;
    two_years.rule[0].days = 7;
    inactivity_rules wide_one;  // RULE1=10/50 RULE2=20/0 RULE3=OFF
    wide_one.rule[0] = {true, 10, 50};
    wide_one.rule[1] = {true, 20, 0};
    wide_one.rule[2].on = false;
    inactivity_rules none;
    for (inactivity_rule& r : none.rule) r.on = false;
    struct {
        const inactivity_rules* rules;
        int days, calls, reason;
    } cases[] = {
        {&two_years, 730, 40, 0}, {&two_years, 731, 40, 3}, {&two_years, 400, 3, 0},
        {&two_years, 7, 1, 1},    {&two_years, 6, 1, 0},    {&two_years, 7, 2, 0},
        {&two_years, 731, 0, 3},  {&wide_one, 5000, 51, 0}, {&wide_one, 5000, 50, 1},
        {&wide_one, 20, 0, 2},    {&wide_one, 20, -3, 2},   {&wide_one, 19, 0, 1},
        {&wide_one, 9, 0, 0},     {&none, 5000, 0, 0},
    };
    for (const auto& c : cases) {
        user_verdict v =
            classify_user(make_user(days_before(clock, c.days), static_cast<int16_t>(c.calls)), 7,
                          clock, *c.rules);
        EXPECT_EQ(v.deletion_reason, c.reason) << c.days << " days, " << c.calls << " calls";
        EXPECT_EQ(v.eligible, c.reason != 0);
    }
}

TEST(Rules, ExemptUsersAndRecordZeroAreNeverEligible) {
    run_clock clock = clock_at("UTC0", 2026, 12, 22);
    struct {
        int64_t index;
        unsigned char flags, protect;
    } cases[] = {
        {0, 0x00, 0x00}, {3, 0x01, 0x00},  // locked out
        {3, 0x02, 0x00},                   // already deleted
        {3, 0x00, 0x80},                   // protected
        {3, 0x03, 0x80},
    };
    for (const auto& c : cases) {
        user_record r = make_user("01/01/90", 1, c.flags, c.protect);
        EXPECT_FALSE(classify_user(r, c.index, clock, standard).eligible);
    }
    // Unused bits make no exemption.
    EXPECT_TRUE(classify_user(make_user("01/01/90", 1, 0xFC, 0x7F), 3, clock, standard).eligible);
}

TEST(Rules, NeverAloneBecomesJanuaryFirst1988) {
    run_clock clock = clock_at("UTC0", 2026, 12, 22);
    user_verdict v = classify_user(make_user("Never.", 0), 1, clock, standard);
    EXPECT_STREQ(v.date_text, "01/01/88");
    EXPECT_EQ(v.deletion_reason, 3);
    EXPECT_EQ(v.inactive_days, calendar_days(1988, 1, 1, 2026, 12, 22));
    EXPECT_STREQ(v.user_name, "SOME ONE");  // colour code gone
    // A 0 byte after the text ends it, here as for every reader.
    EXPECT_STREQ(
        classify_user(make_user(std::string("Never.\0", 7), 0), 1, clock, standard).date_text,
        "01/01/88");
    for (const char* near : {"never.", "Never", " Never.", "Never. ", "NEVER."})
        EXPECT_STREQ(classify_user(make_user(near, 0), 1, clock, standard).date_text, near);
}

// A stored date is read where it lies only when that is what its text
// says: a colour code or a 0 byte among its characters makes another text.
TEST(Rules, StoredDatesReadAsTheirTexts) {
    run_clock clock = clock_at("UTC0", 2026, 12, 22);
    struct {
        std::string stored, text;
        int y, m, d;
    } cases[] = {
        {"01/15/91", "01/15/91", 1991, 1, 15},
        {"01^15/91", "015/91", 1999, 12, 31},  // month "01", day "/9", no year: 2000's day 0
        {std::string("01\x00"
                     "15/91",
                     8),
         "01", 1999, 12, 31},
        {"01/15\x03"
         "91",
         "01/151", 2000, 1, 15},               // the code takes the 9; no year piece
        {"01/15/9^", "01/15/9", 2009, 1, 15},  // a code in the last place goes alone
    };
    for (const auto& c : cases) {
        user_verdict v = classify_user(make_user(c.stored, 5), 1, clock, standard);
        EXPECT_EQ(std::string(v.date_text), c.text);
        EXPECT_EQ(v.date_len, c.text.size());
        EXPECT_EQ(v.inactive_days, calendar_days(c.y, c.m, c.d, 2026, 12, 22)) << c.text;
    }
}

TEST(DayCount, DateTextsAreReadAtFixedPlaces) {
    run_clock clock = clock_at("UTC0", 1992, 3, 1);
    struct {
        const char* text;
        int y, m, d;  // the date it stands for
    } cases[] = {
        {"12-25-91", 1991, 12, 25},  // separators are not looked at
        {" 1/ 2/91", 1991, 1, 2},    // blanks before a piece's digits
        {"7/4/1991", 1991, 6, 30},   // month "7/", day "/1" reads 0, year "91"
        {"02/30/91", 1991, 3, 2},    // days carry over
        {"13/01/90", 1991, 1, 1},    // months carry over
        {"12/00/91", 1991, 11, 30},  // day 0 is the month's eve
        {"02/29/92", 1992, 2, 29},   // an ordinary leap day
        {"+2/+1/92", 1992, 2, 1},
        {"00/15/92", 1991, 12, 15},  // month 0 is December of the year before
        {"-1/01/92", 1991, 11, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_inactive_days(c.text, clock), calendar_days(c.y, c.m, c.d, 1992, 3, 1))
            << c.text;
}

// Any text of up to eight characters from the ones a date piece reacts to,
// against the day count written out the long way: each piece read by atoi,
// the moment by moment_of_local at the clock's time of day. The clocks sit
// in the small hours around changes of summer time.
TEST(DayCount, AnyTextCountsAsAtoiAndMomentOfLocalSay) {
    const char alphabet[] = "0123456789012345678901234567890123456789/ -+\t\nx";
    unsigned seed = 1991;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (const char* tz : {"EST5EDT", "ABC-13XYZ", "UTC0"}) {
        for (int hour : {0, 1, 2, 3, 12}) {
            run_clock clock =
                clock_at(tz, 1999 + static_cast<int>(next() % 40), 3 + 8 * (next() % 2),
                         static_cast<int>(1 + next() % 14), hour, 30);
            run_zone z = zone_from_tz(tz);
            for (int n = 0; n < 20000; n++) {
                char text[9] = {};
                size_t len = next() % 9;
                for (size_t i = 0; i < len; i++) text[i] = alphabet[next() % (sizeof alphabet - 1)];
                auto piece = [&](size_t at) {
                    return at < len
                               ? std::atoi(
                                     std::string(text + at, len - at < 2 ? len - at : 2).c_str())
                               : 0;
                };
                int year = piece(6);
                int64_t last =
                    moment_of_local(year < 70 ? 2000 + year : 1900 + year, piece(0), piece(3),
                                    clock.local.tm_hour, clock.local.tm_min, clock.local.tm_sec, z);
                ASSERT_EQ(count_inactive_days(text, clock), (clock.now - last) / 86400)
                    << tz << " '" << text << "' hour " << hour;
            }
        }
    }
}

TEST(DayCount, TwoDigitYearsBelowSeventyAreThisCentury) {
    run_clock clock = clock_at("UTC0", 2026, 12, 22);
    struct {
        const char* text;
        int y, m, d;
    } cases[] = {
        {"12/22/26", 2026, 12, 22}, {"12/21/26", 2026, 12, 21}, {"01/01/00", 2000, 1, 1},
        {"06/30/69", 2069, 6, 30},  {"01/01/70", 1970, 1, 1},   {"12/31/99", 1999, 12, 31},
        {"01/01/-5", 1995, 1, 1},  // a negative year piece counts back from 2000
        {"01/01/9", 2009, 1, 1},   // a one-digit piece
        {"01/01/", 2000, 1, 1},    // no year at all
        {"", 1999, 11, 30},        // nothing: month 0, day 0, year 2000
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_inactive_days(c.text, clock), calendar_days(c.y, c.m, c.d, 2026, 12, 22))
            << c.text;
    // A call of last week in this century is not an absence of decades.
    EXPECT_FALSE(classify_user(make_user("12/15/26", 1), 1, clock, standard).eligible);
}

TEST(DayCount, RunsAfter2038CountRight) {
    run_clock clock = clock_at("UTC0", 2040, 6, 1);
    EXPECT_EQ(count_inactive_days("05/31/40", clock), 1);
    EXPECT_EQ(count_inactive_days("01/19/38", clock), calendar_days(2038, 1, 19, 2040, 6, 1));
    EXPECT_EQ(classify_user(make_user("05/31/39", 9), 1, clock, standard).deletion_reason, 3);
}

TEST(DayCount, DaylightSavingMovesTheCountByOneHour) {
    // Now in summer time, the last call in winter: one day fewer than the calendar.
    EXPECT_EQ(count_inactive_days("03/01/91", clock_at(nullptr, 1991, 7, 1)), 121);
    EXPECT_EQ(count_inactive_days("03/01/91", clock_at("Europe/Berlin", 1991, 7, 1)), 121);
    EXPECT_EQ(count_inactive_days("03/01/91", clock_at("UTC0", 1991, 7, 1)), 122);
    EXPECT_EQ(count_inactive_days("06/30/91", clock_at(nullptr, 1991, 7, 1)), 1);
    // Now in winter, the last call in summer: exact for a past date.
    EXPECT_EQ(count_inactive_days("07/01/91", clock_at("EST5EDT", 1991, 12, 1)), 153);
}

TEST(DayCount, SameMomentInAnotherZoneIsCountedAfresh) {
    run_clock summer_est = clock_at("EST5EDT", 1991, 7, 1);
    EXPECT_EQ(count_inactive_days("03/01/91", summer_est), 121);
    run_clock same_moment_utc = make_run_clock(summer_est.now, zone_from_tz("UTC0"));
    EXPECT_EQ(count_inactive_days("03/01/91", same_moment_utc), 122);
}

TEST(Zone, OnlyTheShortFormIsKept) {
    struct {
        const char* tz;
        bool kept;
    } cases[] = {
        {"EST5EDT", true},        {"EST5", true},
        {"MEZ-1MES", true},       {"UTC0", true},
        {"GMT+0BST", true},       {"pst8pdt", true},
        {"Europe/Berlin", false}, {"", false},
        {"EST", false},           {"EST5EDT,M3.2.0,M11.1.0", false},
        {"ES5", false},           {"EST123", false},
        {":UTC", false},          {"EST5ED", false},
        {"EST5EDTX", false},      {"CET-1CEST", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tz_has_run_form(c.tz), c.kept) << c.tz;
    EXPECT_FALSE(tz_has_run_form(nullptr));

    // What is not kept is EST5EDT.
    for (const char* other : {"Europe/Berlin", "", "CET-1CEST"}) {
        run_zone z = zone_from_tz(other);
        EXPECT_EQ(z.std_offset, -5 * 3600) << other;
        EXPECT_TRUE(z.has_summer) << other;
    }
    EXPECT_EQ(zone_from_tz(nullptr).std_offset, -5 * 3600);
}

TEST(Tallies, FlagsCountedEachAndRecordZeroNever) {
    run_clock clock = clock_at("UTC0", 2026, 12, 22);
    run_tallies t;
    user_record all_flags = make_user("01/01/90", 1, 0x03, 0x80);
    user_record eligible = make_user("01/01/90", 1);
    tally_record(&t, all_flags, 0, classify_user(all_flags, 0, clock, standard));  // record 0
    tally_record(&t, all_flags, 1, classify_user(all_flags, 1, clock, standard));
    tally_record(&t, eligible, 2, classify_user(eligible, 2, clock, standard));
    EXPECT_EQ(t.protected_count, 1);
    EXPECT_EQ(t.locked_count, 1);
    EXPECT_EQ(t.deleted_count, 1);
    EXPECT_EQ(t.eligible_count, 1);
}

TEST(Tallies, ExemptUsersCountOnceWhateverTheirFlags) {
    run_clock clock = clock_at("UTC0", 2026, 12, 22);
    run_tallies t;
    unsigned char flags[][2] = {{0x03, 0x80}, {0x01, 0x00}, {0x02, 0x00}, {0x00, 0x80},
                                {0x03, 0x80}, {0xFC, 0x7F}, {0x00, 0x00}};
    for (int64_t i = 0; i < 7; i++) {
        user_record r = make_user("12/21/26", 9, flags[i][0], flags[i][1]);
        tally_record(&t, r, i, classify_user(r, i, clock, standard));
    }
    // Record 0 is none; unused bits make no exemption.
    EXPECT_EQ(t.exempt_count, 4);
    EXPECT_EQ(t.protected_count, 2);
    EXPECT_EQ(t.locked_count, 2);
    EXPECT_EQ(t.deleted_count, 2);
}

// More than half of the active users, and at least 10 of them or nobody
// at all called in the last 30 days.
TEST(Guard, TripsOnOverHalfAndAtLeastTenOrAQuietBoard) {
    constexpr int64_t nobody = INT64_MAX;
    struct {
        int64_t eligible, active, since_last_caller;
        bool trips;
    } cases[] = {
        {10, 19, 0, true},       {10, 20, 0, false},  {9, 10, 0, false},
        {9, 9, 29, false},       {11, 21, 0, true},   {11, 22, 0, false},
        {0, 0, nobody, false},   {500, 999, 0, true}, {500, 1000, nobody, false},
        {32767, 32767, 0, true}, {9, 9, 30, true},    {7, 7, nobody, true},
        {1, 1, 1460, true},      {4, 7, 1460, true},  {3, 7, nobody, false},
        {1, 2, nobody, false},
    };
    for (const auto& c : cases) {
        for (int64_t exempt : {0, 1000}) {  // exempt users do not weigh
            run_tallies t;
            t.eligible_count = c.eligible;
            t.exempt_count = exempt;
            t.records_read = 1 + c.active + exempt;  // record 0 too
            t.days_since_last_caller = c.since_last_caller;
            EXPECT_EQ(guard_trips(t), c.trips)
                << c.eligible << " of " << c.active << ", " << c.since_last_caller << " days";
        }
    }
}

// The newest last call of the file, whoever made it, by the calendar: a
// date after today, "Never." and record 0 do not count.
TEST(Guard, DaysSinceTheLastCallerOfTheWholeFile) {
    // Summer time today, standard time on most of the dates: a call
    // yesterday is a day ago all the same.
    run_clock clock = clock_at("EST5EDT", 1991, 7, 1, 0, 30);
    struct {
        std::vector<const char*> dates;
        unsigned char flags, protect;  // of the last user
        int64_t since;
    } cases[] = {
        {{"06/30/91"}, 0, 0, 1},
        {{"01/01/90", "07/01/91"}, 0, 0, 0},
        {{"01/01/90", "02/28/91"}, 0, 0, 123},
        {{"01/01/90", "06/01/91"}, 0, 0x80, 30},            // the sysop, protected
        {{"01/01/90", "06/21/91"}, 0x02, 0, 10},            // deleted since
        {{"01/01/90", "07/02/91", "12/31/99"}, 0, 0, 546},  // tomorrow, and 1999
        {{"Never.", "Never."}, 0, 0x80, INT64_MAX},
        {{"0^16/30/91"}, 0x01, 0, 1},  // a colour code in the date
    };
    for (const auto& c : cases) {
        run_tallies t;
        // Record 0 of today counts for nothing.
        user_record zero = make_user("07/01/91", 0, 0, 0);
        tally_record(&t, zero, 0, classify_user(zero, 0, clock, standard));
        for (size_t i = 0; i < c.dates.size(); i++) {
            bool last = i + 1 == c.dates.size();
            user_record r = make_user(c.dates[i], 5, last ? c.flags : 0, last ? c.protect : 0);
            int64_t index = static_cast<int64_t>(i) + 1;
            tally_record(&t, r, index, classify_user(r, index, clock, standard));
        }
        EXPECT_EQ(t.days_since_last_caller, c.since) << c.dates.back();
    }
}

TEST(Tallies, PercentageAndProcessedCount) {
    struct {
        int64_t eligible, records_read, processed;
        double percent;
    } cases[] = {
        {3, 9, 8, 37.5}, {0, 9, 8, 0.0}, {2, 3, 2, 100.0}, {0, 1, 0, 0.0}, {0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        run_tallies t;
        t.eligible_count = c.eligible;
        t.records_read = c.records_read;
        EXPECT_EQ(processed_count(t), c.processed);
        EXPECT_DOUBLE_EQ(eligible_percentage(t), c.percent);
    }
}

}  // namespace
