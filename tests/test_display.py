"""The screen of whole runs on an 80x25 terminal: text, colours, the
background and where the cursor is left."""

import os
import subprocess
import unittest

import bbsfixture as fx
from term import (BANNER, CYAN, LIGHT_CYAN, WHITE, ScratchTest, ScreenAssertions, run_plain,
                  run_tty)
from test_faults import STRACE, strace_usable
from test_run import EXAMPLE_TIME, example_users

BLOCK, SHADE = "\u2588", "\u2591"


class Screen(ScratchTest, ScreenAssertions):

    def test_example_estimate_screen(self):
        bbs = fx.Bbs(self.root, example_users())
        r = run_tty(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0)
        totals = [
            "Processing Totals:",
            "   Protection from Deletion  =    1",
            "   Locked Out Users          =    0",
            "   Already Deleted Users     =    2",
            "   Users Eligible for Delete =    3 (7.7%)",
            "   Total Users Processed     =   39",
        ]
        self.assert_row(r, 0, BANNER[0])
        self.assert_row(r, 1, BANNER[1])
        self.assertEqual(r.lines()[2], "")
        self.assert_row(r, 3, [(f"ESTIMATE Mode - Using C:\\BBS\\DATA\\USER.LST  {40 * 2089} Bytes"
                                "  39 Users", CYAN)])
        self.assertEqual(r.lines()[4], "")
        self.assert_row(r, 5, [("Progress: " + BLOCK * 20 + " Done!", WHITE)])
        self.assertEqual(r.lines()[6], "")
        for i, line in enumerate(totals):
            self.assert_row(r, 7 + i, [(line, LIGHT_CYAN)])
        self.assertEqual(r.lines()[13:], [""] * 12)
        self.assert_black_background(r)
        self.assertEqual((r.screen.cursor.y, r.screen.cursor.x), (13, 0))

    def test_bar_ends_full_for_every_size(self):
        for records in (1, 2, 7, 20, 39, 41, 400):
            with self.subTest(records=records):
                users = [fx.user(last_on="11/01/91") for _ in range(records - 1)]
                bbs = fx.Bbs(f"{self.root}/{records}", users)
                r = run_tty(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.raw.count(BLOCK.encode()), 20)
                self.assertEqual(r.lines()[5], "Progress: " + BLOCK * 20 + " Done!")

    def test_sample_bbs_of_the_readme(self):
        top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        subprocess.run(["/usr/bin/python3", os.path.join(top, "scripts", "make-sample"),
                        self.root], check=True, capture_output=True)
        r = run_tty(["ESTIMATE"], os.path.join(self.root, "BBS"))
        self.assertEqual(r.status, 0)
        self.assert_row(r, 0, BANNER[0])
        self.assert_row(r, 3, [("ESTIMATE Mode - Using C:\\BBS\\DATA\\USER.LST  22979 Bytes"
                                "  10 Users", CYAN)])
        self.assert_row(r, 11, [("   Users Eligible for Delete =    4 (40.0%)", LIGHT_CYAN)])

    @unittest.skipUnless(strace_usable(), "strace cannot trace here: bar timing skipped")
    def test_bar_advances_while_the_file_is_read(self):
        users = [fx.user(last_on="11/01/91") for _ in range(799)]
        bbs = fx.Bbs(self.root, users)
        log = os.path.join(self.root, "trace")
        # ALL: every user is long gone by today's clock, which the guard
        # against a wrong clock would warn of; the bar is what is looked at.
        r = run_tty(["ESTIMATE", "ALL"], bbs.main,
                    prefix=[STRACE, "-o", log, "-e", "trace=read,write"])
        self.assertEqual(r.status, 0)
        with open(log) as f:
            calls = [line for line in f if line.startswith(("read(", "write("))]
        block = "\\342\\226\\210"  # a full block as strace shows its bytes
        first_block = next(i for i, c in enumerate(calls) if c.startswith("write(") and block in c)
        last_read = max(i for i, c in enumerate(calls) if c.startswith("read(") and "= 0" not in c)
        self.assertLess(first_block, last_read, "a block is on the screen before the last read")
        self.assertGreaterEqual(sum(1 for c in calls if c.startswith("write(") and block in c), 19)

    def test_long_summary_runs_on_and_the_bar_follows_two_lines_under(self):
        path = "C:\\" + "\\".join(["SUBDIR%02d" % i for i in range(6)]) + "\\"
        bbs = fx.Bbs(self.root, write_users=False, data_path=path)
        d = os.path.join(self.root, *["SUBDIR%02d" % i for i in range(6)])
        os.makedirs(d)
        with open(os.path.join(d, "USER.LST"), "wb") as f:
            f.write(fx.record_zero() * 3)
        r = run_tty(["ESTIMATE"], bbs.main, env={"ROSTRIM_DRIVE_C": self.root})
        self.assertEqual(r.status, 0)
        summary = f"ESTIMATE Mode - Using {path}USER.LST  {3 * 2089} Bytes  2 Users"
        self.assertGreater(len(summary), 80)
        self.assertEqual(r.lines()[3], summary[:80])
        self.assertEqual(r.lines()[4], summary[80:])
        self.assertEqual(r.lines()[5], "")
        self.assertEqual(r.lines()[6], "Progress: " + BLOCK * 20 + " Done!")

    def test_eligible_line_names_the_mode(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        # ALL: the one user is long gone, and nobody called since (the guard).
        r = run_tty(["ESTIMATE", "ALL"], bbs.main, env=EXAMPLE_TIME)
        self.assertIn("   Users Eligible for Delete =    1 (100.0%)", r.lines())
        r = run_tty(["PROCESS", "ALL"], bbs.main, env=EXAMPLE_TIME)
        self.assertIn("   Users Deleted in this run =    1 (100.0%)", r.lines())

    def test_plain_form_shows_the_bar_line_once(self):
        bbs = fx.Bbs(self.root, example_users())
        r = run_plain(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
        text = r.stdout.decode()
        self.assertNotIn("\x1b", text)
        self.assertNotIn("\r", text)
        self.assertEqual(text.count("Progress:"), 1)
        self.assertIn("\n\nProgress: " + BLOCK * 20 + " Done!\n\n", text)

    def test_output_past_the_bottom_scrolls(self):
        bbs = fx.Bbs(self.root, example_users())
        r = run_tty(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME, rows=10)
        self.assertEqual(r.lines()[0], "")  # the summary's row has scrolled off by four lines
        self.assertEqual(r.lines()[1], "Progress: " + BLOCK * 20 + " Done!")
        self.assertEqual(r.lines()[8], "   Total Users Processed     =   39")
        self.assertEqual(r.lines()[9], "")


if __name__ == "__main__":
    unittest.main()
