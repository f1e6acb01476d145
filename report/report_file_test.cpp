#include "report/report_file.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/test.h"

namespace {

// Takes calendar numbers and turns them into what struct tm holds: years from 1900 and months from
// 0, so 2026 and 12 become 126 and 11. The weekday (0 is Sunday) is taken as given, not worked
// out, so each case must pass the right one. Fields not set stay zero.
struct tm local_time(int year, int month, int day, int wday, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

// The cases sit at both edges of AM and PM: half past midnight stays 00:30 AM and noon is 12:00
// PM. The hour is padded to two digits, the day of the month is not.
TEST(RunDate, EnglishNamesAndTheTwentyFourHourClock) {
    struct {
        struct tm when;
        const char* text;
    } cases[] = {
        {local_time(1991, 11, 6, 3, 14, 5), "Wed Nov 6, 1991 at 14:05 PM"},
        {local_time(1991, 11, 1, 5, 9, 15), "Fri Nov 1, 1991 at 09:15 AM"},
        {local_time(1992, 1, 5, 0, 0, 30), "Sun Jan 5, 1992 at 00:30 AM"},
        {local_time(1992, 2, 29, 6, 12, 0), "Sat Feb 29, 1992 at 12:00 PM"},
        {local_time(2026, 12, 22, 2, 23, 59), "Tue Dec 22, 2026 at 23:59 PM"},
        {local_time(2026, 12, 22, 2, 11, 59), "Tue Dec 22, 2026 at 11:59 AM"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_run_date(c.when), c.text);
    EXPECT_EQ(format_run_date(local_time(2026, 12, 22, 2, 23, 59)).size(), 28u);  // the longest
}

TEST(Totals, PercentageRoundsHalfToEvenOnTheBinaryValue) {
    struct {
        int64_t eligible, users;
        const char* line;
    } cases[] = {
        {3, 39, "   Users Eligible for Delete =    3 (7.7%)"},
        {1, 3, "   Users Eligible for Delete =    1 (33.3%)"},
        {49, 400, "   Users Eligible for Delete =   49 (12.2%)"},  // exactly 12.25
        {3, 16, "   Users Eligible for Delete =    3 (18.8%)"},    // exactly 18.75
        {3, 4, "   Users Eligible for Delete =    3 (75.0%)"},
        {0, 5, "   Users Eligible for Delete =    0 (0.0%)"},
        {7, 7, "   Users Eligible for Delete =    7 (100.0%)"},
        {0, 0, "   Users Eligible for Delete =    0 (0.0%)"},
        {12345, 12345, "   Users Eligible for Delete = 12345 (100.0%)"},  // widens
    };
    for (const auto& c : cases) {
        run_tallies t;
        t.eligible_count = c.eligible;
        t.records_read = c.users + 1;
        EXPECT_EQ(totals_lines(t, mode_estimate, "processed")[4], c.line);
    }
}

TEST(Totals, WordingFollowsTheMode) {
    run_tallies t;
    t.protected_count = 1, t.locked_count = 22, t.deleted_count = 333, t.records_read = 40000;
    auto process = totals_lines(t, mode_process, "Processed");
    EXPECT_EQ(process[0], "Processing Totals:");
    EXPECT_EQ(process[1], "   Protection from Deletion  =    1");
    EXPECT_EQ(process[2], "   Locked Out Users          =   22");
    EXPECT_EQ(process[3], "   Already Deleted Users     =  333");
    EXPECT_EQ(process[4], "   Users Deleted in this run =    0 (0.0%)");
    EXPECT_EQ(process[5], "   Total Users Processed     = 39999");
    EXPECT_EQ(totals_lines(t, mode_estimate, "processed")[5],
              "   Total Users processed     = 39999");
    // A RESTORE counts the users put back, and its preview those it would.
    EXPECT_EQ(totals_lines(t, mode_restore, "Processed")[4], "   Users Restored this run   =    0");
    EXPECT_EQ(totals_lines(t, mode_restore_preview, "Processed")[4],
              "   Users to be Restored      =    0");
}

TEST_F(ReportFile, DetailLinesCutPadAndWidenTheirColumns) {
    run_options o;
    o.mode = mode_process;
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "Wed Nov 6, 1991 at 14:05 PM"), 0);
    report_user(eligible(3, 5, "A NAME LONGER THAN TWENTY", "Short", "03/15/90", 12, 601));
    report_user(eligible(1, 12345, "LINE\nFEED", "x", "1/1/1", -5, 123456));
    report_user(eligible(2, 7, "", "", "01/01/88", 32767, 7));
    ASSERT_EQ(close_report_file(run_tallies(), mode_process), 0);

    std::string log = get("ROSTRIM.LOG");
    // Header: an empty line, the title, an empty line, the column titles, dashes.
    EXPECT_EQ(log.substr(0, 68),
              "\r\nROSTRIM v1.50 PROCESS Mode Run on: Wed Nov 6, 1991 at 14:05 PM\r\n\r\n");
    EXPECT_NE(
        log.find("3)     5  A NAME LONGER THAN T Short                 03/15/90   12    601\r\n"),
        std::string::npos);
    EXPECT_NE(
        log.find(
            "1)  12345  LINE\r\nFEED            x                        1/1/1   -5  123456\r\n"),
        std::string::npos);
    EXPECT_NE(
        log.find("2)     7                                             01/01/88 32767      7\r\n"),
        std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 5), "0\r\n\r\n");
    EXPECT_EQ(log.find("\n\n"), std::string::npos) << "every line feed goes with a carriage return";
}

// The hand-laid columns against the printf format they stand for, on
// random verdicts: texts of every length up to the widest, line feeds in
// them, numbers that widen their columns or carry a sign; enough lines that
// the buffer is written out many times between them.
TEST_F(ReportFile, DetailLinesAreWhatTheirPrintfFormatGives) {
    run_options o;
    o.mode = mode_estimate;
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "date"), 0);
    unsigned seed = 1991;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto text = [&](size_t most) {
        std::string t;
        for (size_t n = next() % (most + 1); n > 0; n--) {
            unsigned r = next() % 40;
            t += r == 0 ? '\n' : r == 1 ? '\xDB' : static_cast<char>('A' + r % 26);
        }
        return t;
    };
    const long long numbers[] = {
        0,     1,       9,        10,       999,       1000,         9999,
        10000, 99999,   100000,   -1,       -999,      -1000,        -32768,
        32767, 9999999, 10000000, 99999999, 100000000, 2147483647LL, -2147483647LL - 1};
    auto number = [&] {
        return next() % 3 ? static_cast<long long>(next() % 20000)
                          : numbers[next() % (sizeof numbers / sizeof *numbers)];
    };
    std::string expected;
    for (int i = 0; i < 4000; i++) {
        std::string name = text(next() % 4 ? 25 : 255), real = text(next() % 4 ? 25 : 255);
        std::string date = next() % 3 ? "12/31/99" : text(next() % 2 ? 12 : 255);
        int reason = 1 + static_cast<int>(next() % 3);
        long long index = next() % 4 ? static_cast<long long>(next() % 40000) : number();
        auto calls = static_cast<int16_t>(number());
        auto days = static_cast<int32_t>(number());
        report_user(eligible(reason, index, name.c_str(), real.c_str(), date.c_str(), calls, days));
        char line[1024];
        std::snprintf(line, sizeof line, "%d)  %4lld  %-20.20s %-20.20s %9s %4d  %5ld\n", reason,
                      index, name.c_str(), real.c_str(), date.c_str(), calls,
                      static_cast<long>(days));
        for (const char* c = line; *c; c++)
            expected += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    }
    ASSERT_EQ(close_report_file(run_tallies(), mode_estimate), 0);
    std::string est = get("ROSTRIM.EST");
    size_t first = est.find("-- -----");
    ASSERT_NE(first, std::string::npos);
    first = est.find("\r\n", first) + 2;
    ASSERT_GE(est.size(), first + expected.size());
    EXPECT_EQ(est.substr(first, expected.size()), expected);
    EXPECT_EQ(est.substr(first + expected.size(), 22), "\r\nProcessing Totals:\r\n");
}

TEST_F(ReportFile, EstimateStartsAfreshAndLeavesTheLogAlone) {
    std::ofstream("ROSTRIM.EST") << "old estimate";
    std::ofstream("ROSTRIM.LOG") << "old log";
    run_options o;
    o.mode = mode_estimate;
    o.log = choice_nolog;  // no say over the estimate
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "date"), 0);
    EXPECT_STREQ(audfile, "ROSTRIM.EST");
    ASSERT_EQ(close_report_file(run_tallies(), mode_estimate), 0);
    EXPECT_EQ(get("ROSTRIM.EST").substr(0, 38), "\r\nROSTRIM v1.50 ESTIMATE Mode Run on: ");
    EXPECT_EQ(get("ROSTRIM.LOG"), "old log");
}

TEST_F(ReportFile, ProcessWithNologTouchesNoFile) {
    run_options o;
    o.mode = mode_process;
    o.log = choice_nolog;
    // No header is written in this run, so mode_text can stay unset. The calls that follow must
    // still succeed and do nothing, which spares the caller a check before each.
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "date"), 0);
    report_user(eligible(3, 1, "A", "B", "01/01/90", 1, 900));
    EXPECT_EQ(close_report_file(run_tallies(), mode_process), 0);
    EXPECT_FALSE(plat_exists("ROSTRIM.LOG"));
}

TEST_F(ReportFile, TheRoomNeededIsWhatClosingWrites) {
    // A log of `before` bytes, its header still in the buffer, lines held
    // (one with a line feed, which goes out as two bytes) and lines after
    // the totals: the room asked for is the blocks closing it adds. Placed
    // so that the section ends at a block's end and one byte past it,
    // a count off by a byte either way asks for a block too many or few.
    run_options o;
    o.mode = mode_process;
    run_tallies t;
    t.records_read = 12, t.eligible_count = 2;
    const std::vector<std::string> after = {"Nobody else", "A\nB"};
    auto section = [&](int64_t before, disk_room* room, int64_t* grew) {
        std::ofstream("ROSTRIM.LOG", std::ios::binary)
            << std::string(static_cast<size_t>(before), 'x');
        choose_report_file(o);
        EXPECT_EQ(open_report_file(o, "date"), 0);
        report_hold(true);
        report_user(eligible(3, 5, "LINE\nFEED", "x", "01/01/90", 1, 900));
        report_user(eligible(1, 9, "B", "y", "01/01/90", 1, 40));
        int64_t needed = -1;
        EXPECT_EQ(report_room_needed(t, mode_process, after, room, &needed), 0);
        EXPECT_EQ(close_report_file(t, mode_process, after), 0);
        *grew = static_cast<int64_t>(get("ROSTRIM.LOG").size()) - before;
        return needed;
    };
    disk_room room;
    int64_t grew = 0;
    section(100, &room, &grew);
    ASSERT_GT(grew, 0);
    ASSERT_LT(grew, room.block);
    for (int64_t end : {2 * room.block, 2 * room.block + 1}) {
        int64_t before = end - grew, again = 0;
        EXPECT_EQ(section(before, &room, &again), room_taken(room, before, grew)) << end;
        EXPECT_EQ(again, grew);
        EXPECT_EQ(room_taken(room, before, grew), end == 2 * room.block ? 0 : room.block);
    }
}

TEST_F(ReportFile, HeldLinesGoOutOnlyUpToTheRecordGiven) {
    run_options o;
    o.mode = mode_process;
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "date"), 0);
    report_hold(true);
    report_user(eligible(3, 10, "TEN", "", "01/01/90", 1, 900));
    report_release(INT64_MAX);
    report_user(eligible(3, 20, "TWENTY", "", "01/01/90", 1, 900));
    report_user(eligible(3, 30, "THIRTY", "", "01/01/90", 1, 900));
    report_user(eligible(3, 40, "FORTY", "", "01/01/90", 1, 900));
    report_release(20);  // on disk up to record 20: the rest wait on
    report_release(30);  // the copy of record 30 was the one that failed
    report_drop_held();
    report_closing_lines("Write error on X - Reason: Y",
                         "USER.LST not replaced; no user was deleted");
    ASSERT_EQ(end_report_file(), 0);
    std::string log = get("ROSTRIM.LOG");
    EXPECT_NE(log.find("TEN"), std::string::npos);
    EXPECT_NE(log.find("TWENTY"), std::string::npos);
    EXPECT_NE(log.find("THIRTY"), std::string::npos);
    EXPECT_EQ(log.find("FORTY"), std::string::npos);
    EXPECT_EQ(log.find("\r\r"), std::string::npos);
    ASSERT_NE(log.find(" 900\r\n\r\nWrite"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(" 900\r\n\r\nWrite")),
              " 900\r\n\r\nWrite error on X - Reason: Y\r\n"
              "USER.LST not replaced; no user was deleted\r\n\r\n");
}

}  // namespace
