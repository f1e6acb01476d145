// The report cases that need POSIX to set up: a file-size limit, FIFOs,
// symbolic links and their owners.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/platform.h"
#include "testing/test.h"

namespace {

run_options process_options() {
    run_options o;
    o.mode = mode_process;
    return o;
}

// The disk "fills" bytes into the file: a write past them fails with EFBIG
// instead of raising SIGXFSZ. Gives false where the limit cannot be set.
bool limit_file_size(rlim_t bytes, struct rlimit* was) {
    if (getrlimit(RLIMIT_FSIZE, was) != 0) return false;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = *was;
    small.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
}

bool restore_file_size(const struct rlimit& was) {
    signal(SIGXFSZ, SIG_DFL);
    return setrlimit(RLIMIT_FSIZE, &was) == 0;
}

TEST_F(ReportFile, AFailedWriteLeavesWholeLinesAndIsReportedAtTheClose) {
    run_options o = process_options();
    std::ofstream("ROSTRIM.LOG") << "earlier section\r\n";
    // The disk fills 40 000 bytes in, in the middle of some line.
    struct rlimit was;
    ASSERT_TRUE(limit_file_size(40000, &was));
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "date"), 0);
    for (int i = 1; i <= 2000; i++) report_user(eligible(3, i, "NAME", "Real", "01/01/90", 1, 900));
    int err = close_report_file(run_tallies(), mode_process);
    ASSERT_TRUE(restore_file_size(was));
    EXPECT_EQ(err, EFBIG);
    std::string log = get("ROSTRIM.LOG");
    EXPECT_LE(log.size(), 40000u);
    EXPECT_GT(log.size(), 30000u);
    EXPECT_EQ(log.substr(0, 17), "earlier section\r\n");
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "no half line at the end";
}

// A failed run closes its section once its own files are gone; on a disk
// that the data shares with the report, their room is free again then.
TEST_F(ReportFile, AfterAFailedWriteTheClosingLinesAreTriedOnceMore) {
    for (bool room_again : {true, false}) {
        SCOPED_TRACE(room_again ? "room again" : "still no room");
        run_options o = process_options();
        std::ofstream("ROSTRIM.LOG", std::ios::trunc) << "earlier section\r\n";
        struct rlimit was;
        ASSERT_TRUE(limit_file_size(40000, &was));
        choose_report_file(o);
        ASSERT_EQ(open_report_file(o, "date"), 0);
        report_hold(true);
        for (int i = 1; i <= 6000; i++) {
            report_user(eligible(3, i, "NAME", "Real", "01/01/90", 1, 900));
            report_release(i);  // the 256 KiB buffer fills and goes out, past the limit
        }
        std::string before = get("ROSTRIM.LOG");
        if (room_again) {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
        }
        report_closing_lines("Write error on USER.L$T - Reason: No space left on device",
                             "USER.LST not replaced; no user was deleted");
        int err = end_report_file();
        ASSERT_TRUE(restore_file_size(was));
        std::string log = get("ROSTRIM.LOG");
        ASSERT_LE(before.size(), 40000u);
        ASSERT_EQ(before.substr(before.size() - 2), "\r\n");
        ASSERT_EQ(log.substr(0, before.size()), before) << "nothing written is changed";
        if (room_again) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(log.substr(before.size()),
                      "\r\nWrite error on ROSTRIM.LOG; the list above is incomplete\r\n"
                      "Write error on USER.L$T - Reason: No space left on device\r\n"
                      "USER.LST not replaced; no user was deleted\r\n\r\n");
        } else {
            EXPECT_EQ(err, EFBIG);
            EXPECT_EQ(log, before) << "whole lines stay";
        }
    }
}

TEST_F(ReportFile, OnlyARegularFileOrATrustedLinkIsWritten) {
    run_options o = process_options();
    ASSERT_EQ(mkfifo("ROSTRIM.LOG", 0644), 0);
    choose_report_file(o);
    EXPECT_EQ(open_report_file(o, "date"), err_not_regular) << "a FIFO without a reader: no hang";
    ASSERT_EQ(unlink("ROSTRIM.LOG"), 0);
    std::ofstream("real.log") << "";
    ASSERT_EQ(symlink("real.log", "ROSTRIM.LOG"), 0);
    choose_report_file(o);
    ASSERT_EQ(open_report_file(o, "date"), 0) << "our own link is followed";
    ASSERT_EQ(close_report_file(run_tallies(), mode_process), 0);
    EXPECT_NE(get("real.log").find("PROCESS Mode"), std::string::npos);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown("ROSTRIM.LOG", 4321, 4321), 0);
        choose_report_file(o);
        EXPECT_EQ(open_report_file(o, "date"), EACCES) << "another account's link is not";
    }
}

}  // namespace
