"""Failures of each stage: the red message naming the file, the system's
reason on the same line, the exit status of the stage, and what is left."""

import os
import unittest

import bbsfixture as fx
from term import BANNER, RED, ScratchTest, ScreenAssertions, run_plain, run_tty

HEADER_LINES = 5  # empty line, title, empty line, column titles, dashes


def closing_lines(failure, user_file="C:\\BBS\\DATA\\USER.LST"):
    """The lines that end a failed run's log section, after its header."""
    return ["", failure, f"{user_file} not replaced; no user was deleted", "", ""]


def report_lines(data):
    return data.decode("latin-1").split("\r\n")


class StageFailures(ScratchTest, ScreenAssertions):

    def test_missing_status_file(self):
        os.makedirs(os.path.join(self.root, "BBS"))
        r = run_tty(["ESTIMATE"], os.path.join(self.root, "BBS"))
        self.assertEqual(r.status, 8)
        self.assert_row(r, 0, BANNER[0])
        self.assertEqual(r.lines()[2], "")
        self.assertEqual(r.lines()[3],
                         "Error opening STATUS.DAT - Reason: No such file or directory")
        self.assert_row(r, 3, [("Error opening STATUS.DAT", RED)], whole=False)
        self.assertEqual(r.lines()[4], "")
        self.assert_row(r, 5, [("This utility must be run from the main Telegard directory!",
                                RED)])
        self.assertEqual(r.lines()[6:], [""] * (25 - 6))
        self.assertEqual(os.listdir(os.path.join(self.root, "BBS")), [], "no report file")

    def test_short_status_file_has_a_reason_but_no_hint(self):
        for size, status in ((5665, 8), (0, 8), (5666, 0), (6000, 0)):
            with self.subTest(size=size):
                bbs = fx.Bbs(os.path.join(self.root, str(size)), [fx.user()], status_size=size)
                r = run_plain(["ESTIMATE"], bbs.main)
                self.assertEqual(r.status, status)
                if status:
                    # Without a terminal the whole failure line goes to
                    # standard error, so cron's mail names the file.
                    self.assertEqual(r.stderr,
                                     b"Error reading STATUS.DAT - Reason: Unexpected end of file\n")
                    self.assertNotIn(b"Telegard", r.stdout)
                    self.assertFalse(os.path.exists(os.path.join(bbs.main, "ROSTRIM.EST")))

    def test_report_file_that_cannot_be_opened(self):
        for mode, name in (("ESTIMATE", "ROSTRIM.EST"), ("PROCESS", "ROSTRIM.LOG")):
            with self.subTest(mode=mode):
                bbs = fx.Bbs(os.path.join(self.root, mode), [fx.user(last_on="01/01/90")])
                # A non-empty directory where the report file should be.
                os.makedirs(os.path.join(bbs.main, name, "inside"))
                before = bbs.read("USER.LST")
                r = run_plain([mode], bbs.main, merge=True)
                self.assertEqual(r.status, 12)
                self.assertIn(f"Error opening {name} - Reason: Not a regular file".encode(),
                              r.stdout)
                self.assertEqual(bbs.read("USER.LST"), before)
                self.assertFalse(bbs.exists("USER.L$T"))

    def test_wrong_data_path_leaves_a_header_in_the_log(self):
        bbs = fx.Bbs(self.root, [fx.user()], data_path="C:\\BBS\\NOPE\\")
        r = run_plain(["PROCESS"], bbs.main, merge=True)
        self.assertEqual(r.status, 16)
        self.assertIn(b"Error opening C:\\BBS\\NOPE\\USER.LST - Reason: No such file or directory",
                      r.stdout)
        log = report_lines(bbs.read("ROSTRIM.LOG", bbs.main))
        self.assertTrue(log[1].startswith("ROSTRIM v1.50 PROCESS Mode Run on: "))
        # No user under the header; the section says why it ends there.
        self.assertEqual(log[HEADER_LINES:], closing_lines("Error opening C:\\BBS\\NOPE\\USER.LST - "
                                                     "Reason: No such file or directory",
                                                     "C:\\BBS\\NOPE\\USER.LST"))

    def test_path_without_its_closing_backslash(self):
        bbs = fx.Bbs(self.root, [fx.user()], data_path="C:\\BBS\\DATA")
        r = run_plain(["ESTIMATE"], bbs.main, merge=True)
        self.assertEqual(r.status, 16)
        self.assertIn(b"Error opening C:\\BBS\\DATAUSER.LST", r.stdout)

    def test_new_user_file_that_cannot_be_created(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        os.makedirs(bbs.path("USER.L$T/inside"))
        before = bbs.read("USER.LST")
        # ALL: the one user is long gone, and nobody called since (the guard).
        r = run_plain(["PROCESS", "BACKUP", "ALL"], bbs.main, merge=True)
        self.assertEqual(r.status, 20)
        self.assertIn(b"Error opening C:\\BBS\\DATA\\USER.L$T - Reason: File exists", r.stdout)
        self.assertEqual(bbs.read("USER.LST"), before)
        self.assertFalse(bbs.exists("USER.BAK"))
        self.assertEqual(report_lines(bbs.read("ROSTRIM.LOG", bbs.main))[HEADER_LINES:],
                         closing_lines("Error opening C:\\BBS\\DATA\\USER.L$T - Reason: File exists"))

    def test_user_file_that_is_a_directory(self):
        bbs = fx.Bbs(self.root, write_users=False)
        os.makedirs(bbs.path("USER.LST/inside"))
        r = run_plain(["PROCESS"], bbs.main, merge=True)
        self.assertEqual(r.status, 16)
        self.assertIn(b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: Not a regular file",
                      r.stdout)
        self.assertTrue(os.path.isdir(bbs.path("USER.LST/inside")))


if __name__ == "__main__":
    unittest.main()
