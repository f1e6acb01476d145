"""The command line as a sysop meets it: every refusal shows the usage screen
under the banner, ends with status 4 and changes no file."""

import datetime
import os
import tempfile
import unittest

import bbsfixture as fx
from term import (BANNER, RED, USAGE, CYAN, ScratchTest, ScreenAssertions, run_plain, run_tty)


class CommandLine(ScratchTest, ScreenAssertions):

    def setUp(self):
        super().setUp()
        # A user who called yesterday: nobody to delete, so that no run
        # here meets the guard of a board gone quiet.
        yesterday = datetime.date.today() - datetime.timedelta(days=1)
        self.bbs = fx.Bbs(self.root, [fx.user(last_on=yesterday.strftime("%m/%d/%y"))])

    def assert_usage(self, result, first_row):
        for i, row in enumerate(USAGE):
            if row is None:
                self.assertEqual(result.lines()[first_row + i], "", f"row {first_row + i}")
            else:
                self.assert_row(result, first_row + i, row)

    def test_refusals_show_the_usage_screen(self):
        # (parameters, error line or None)
        cases = [
            ([], None),
            (["PROCESS", "BACKUP", "LOG", "LOG"], None),
            (["?"], None),
            (["HELP"], None),
            (["hElP"], None),
            (["HELP", "foo"], None),
            (["PROCESS", "foo"], "ERROR! Invalid Parameter: FOO"),
            (["foo", "HELP"], "ERROR! Invalid Parameter: FOO"),
            (["/?"], "ERROR! Invalid Parameter: /?"),
            (["-HELP"], "ERROR! Invalid Parameter: -HELP"),
            (["processx"], "ERROR! Invalid Parameter: PROCESSX"),
            (["estimate", "caf\xe9"], "ERROR! Invalid Parameter: CAF\u0398"),  # 0xE9 left alone
            (["PROCESS", "ESTIMATE"], "ERROR! Either PROCESS or ESTIMATE must be specified."),
            (["BACKUP", "NOBACKUP"], "ERROR! Either PROCESS or ESTIMATE must be specified."),
            (["LOG"], "ERROR! Either PROCESS or ESTIMATE must be specified."),
            (["PROCESS", "BACKUP", "NOBACKUP"], "ERROR! Both BACKUP and NOBACKUP specified."),
            (["ESTIMATE", "LOG", "NOLOG"], "ERROR! Both LOG and NOLOG specified."),
        ]
        before = self.bbs.snapshot()
        for params, error in cases:
            with self.subTest(params=params):
                args = [p.encode("latin-1") for p in params]
                r = run_tty(args, self.bbs.main)
                self.assertEqual(r.status, 4)
                self.assert_row(r, 0, BANNER[0])
                self.assert_row(r, 1, BANNER[1])
                self.assertEqual(r.lines()[2], "")
                if error:
                    self.assert_row(r, 3, [(error, RED)])
                    self.assert_usage(r, 4)
                else:
                    self.assert_usage(r, 2)
                self.assertEqual(self.bbs.snapshot(), before, "no file created or changed")

    def test_accepted_command_lines_run(self):
        # (parameters, mode, the rules line under the summary or None)
        cases = [
            (["process", "nobackup"], "PROCESS", None),
            (["PROCESS", "PROCESS"], "PROCESS", None),
            (["ESTIMATE", "LOG", "LOG"], "ESTIMATE", None),
            (["ESTIMATE", "BACKUP"], "ESTIMATE", None),
            (["estimate", "nolog"], "ESTIMATE", None),
            (["estimate", "rule2=off", "nolog"], "ESTIMATE",
             "Rules: 3) over 365 days  2) off  1) 1 call or fewer, 30 days or more"),
        ]
        for params, mode, rules in cases:
            with self.subTest(params=params):
                r = run_tty(params, self.bbs.main)
                self.assertEqual(r.status, 0)
                self.assert_row(r, 3, [(f"{mode} Mode - Using C:\\BBS\\DATA\\USER.LST  4178 Bytes"
                                        "  1 Users", CYAN)])
                if rules:
                    self.assert_row(r, 4, [(rules, CYAN)])
                self.assertEqual(r.lines()[5 if rules else 4], "")
                self.assertTrue(r.lines()[6 if rules else 5].startswith("Progress: "))

    def test_rule_keywords(self):
        # (parameters, status, error line, rules line); a status of 4 with no
        # error line is the bare usage screen. The rule keywords and ALL are
        # not counted among the three parameters; a bad one is refused, as an
        # invalid parameter is, where it is met.
        ones = "DAYS/CALLS (DAYS 1 to 32767, CALLS 0 to 32767) or OFF"
        # The value as given, quoted: its letter case and blanks kept.
        bad1, bad2 = f"ERROR! RULE1 takes {ones}: '%s'", f"ERROR! RULE2 takes {ones}: '%s'"
        bad3 = "ERROR! RULE3 takes DAYS (1 to 32767) or OFF: '%s'"
        issue = "Rules: 3) over 730 days  2) off  1) 1 call or fewer, 7 days or more"
        cases = [
            (["ESTIMATE", "RULE3=730", "RULE2=OFF", "RULE1=7/1"], 0, None, issue),
            (["estimate", "rule3=730", "Rule2=oFf", "rULE1=7/1"], 0, None, issue),
            (["ESTIMATE", "RULE1=30/0", "RULE2=1/0"],
             0, None, "Rules: 3) over 365 days  2) no calls, 1 day or more  1) no calls, 30 days or more"),
            (["ESTIMATE", "RULE3=1", "RULE2=32767/32767", "RULE1=OFF"],
             0, None, "Rules: 3) over 1 day  2) 32767 calls or fewer, 32767 days or more  1) off"),
            (["ESTIMATE", "RULE1=030/01", "RULE2=90/3", "RULE3=365"], 0, None, None),  # the defaults
            (["PROCESS", "BACKUP", "LOG", "RULE1=OFF", "RULE2=OFF", "RULE3=OFF", "ALL"],
             0, None, "Rules: 3) off  2) off  1) off"),
            (["ALL", "all", "ESTIMATE"], 0, None, None),
            (["PROCESS", "BACKUP", "LOG", "LOG", "RULE1=OFF"], 4, None, None),
            (["PROCESS", "BACKUP", "LOG", "NOLOG", "RULE1=0/0"], 4, None, None),  # counted first
            (["RULE1=OFF"], 4, "ERROR! Either PROCESS or ESTIMATE must be specified.", None),
            (["ALL"], 4, "ERROR! Either PROCESS or ESTIMATE must be specified.", None),
            (["ESTIMATE", "RULE1=0/1"], 4, bad1 % "0/1", None),
            (["ESTIMATE", "RULE1=32768/1"], 4, bad1 % "32768/1", None),
            (["ESTIMATE", "RULE1=99999999999/1"], 4, bad1 % "99999999999/1", None),
            (["ESTIMATE", "RULE1=1/-1"], 4, bad1 % "1/-1", None),
            (["ESTIMATE", "RULE1=+5/1"], 4, bad1 % "+5/1", None),
            (["ESTIMATE", "RULE1=30"], 4, bad1 % "30", None),
            (["ESTIMATE", "rule1=30/1/2"], 4, bad1 % "30/1/2", None),
            (["ESTIMATE", "RULE1="], 4, bad1 % "", None),
            (["ESTIMATE", "RULE2=1/32768"], 4, bad2 % "1/32768", None),
            (["ESTIMATE", "RULE2=/3"], 4, bad2 % "/3", None),
            (["ESTIMATE", "RULE2=90/"], 4, bad2 % "90/", None),
            (["ESTIMATE", "RULE2= 90/3"], 4, bad2 % " 90/3", None),
            (["ESTIMATE", "rule2=offx"], 4, bad2 % "offx", None),
            (["ESTIMATE", "RULE3=0"], 4, bad3 % "0", None),
            (["ESTIMATE", "RULE3=32768"], 4, bad3 % "32768", None),
            (["ESTIMATE", "RULE3=365/1"], 4, bad3 % "365/1", None),
            (["ESTIMATE", "RULE2=OFF", "rule2=90/3"], 4, "ERROR! RULE2 given twice.", None),
            (["ESTIMATE", "RULE3=OFF", "RULE3=OFF"], 4, "ERROR! RULE3 given twice.", None),
            (["ESTIMATE", "RULE1=7/1", "RULE1=x"], 4, "ERROR! RULE1 given twice.", None),
            (["ESTIMATE", "RULE4=1/1"], 4, "ERROR! Invalid Parameter: RULE4=1/1", None),
            (["ESTIMATE", "RULE1"], 4, "ERROR! Invalid Parameter: RULE1", None),
            (["ESTIMATE", "ALLX"], 4, "ERROR! Invalid Parameter: ALLX", None),
        ]
        summary = "Mode - Using C:\\BBS\\DATA\\USER.LST  4178 Bytes  1 Users"
        for params, status, error, rules in cases:
            with self.subTest(params=params):
                before = self.bbs.snapshot()
                r = run_plain(params, self.bbs.main)
                out = r.stdout.decode("latin-1").split("\n")
                self.assertEqual(r.status, status, r.stderr)
                # The plain form drops the blank that ends an empty value.
                self.assertEqual(r.stderr, (error.rstrip() + "\n").encode() if error else b"")
                if status:
                    self.assertIn("Usage:   ROSTRIM PROCESS|ESTIMATE [NOBACKUP|BACKUP] [LOG|NOLOG]",
                                  out)
                    self.assertEqual(self.bbs.snapshot(), before, "no file created or changed")
                    continue
                at = next(i for i, line in enumerate(out) if line.endswith(summary))
                report = self.bbs.read("ROSTRIM.EST" if params[0] != "PROCESS" else "ROSTRIM.LOG",
                                       self.bbs.main).split(b"\r\n")
                title = [i for i, line in enumerate(report) if b" Mode Run on: " in line][-1]
                if rules:
                    self.assertEqual(out[at + 1:at + 3], [rules, ""])
                    self.assertEqual(report[title + 1:title + 3], [rules.encode(), b""])
                else:
                    self.assertEqual(out[at + 1], "")
                    self.assertEqual(report[title + 1:title + 3], [b"", b"R# User#  UserName  "
                                     b"           RealName              LastOn  #Times #Days"])

    def test_redirected_output_takes_only_the_blank_lines(self):
        out = os.path.join(self.root, "out.txt")
        r = run_tty([], self.bbs.main, stdout_file=out)
        self.assertEqual(r.status, 4)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"\n" * 6)
        # On the screen the coloured lines close up without them.
        shown = [row for row in USAGE if row is not None]
        for i, row in enumerate(shown):
            self.assert_row(r, 2 + i, row)

    def test_no_terminal_gives_plain_text(self):
        r = run_plain(["PROCESS", "foo"], self.bbs.main)
        self.assertEqual(r.status, 4)
        self.assertNotIn(b"\x1b", r.stdout)
        text = r.stdout.decode()
        expected_lines = ["".join(t for t, _ in row) for row in BANNER] + [
            "" if row is None else "".join(t for t, _ in row) for row in USAGE]
        self.assertEqual(text, "\n".join(expected_lines) + "\n")
        # The refusal is mailed by cron with the other failures: whole, on
        # standard error.
        self.assertEqual(r.stderr, b"ERROR! Invalid Parameter: FOO\n")

    def test_no_color_and_dumb_terminals_get_plain_text_too(self):
        for env in ({"NO_COLOR": "1"}, {"TERM": "dumb"}):
            with self.subTest(env=env):
                r = run_tty([], self.bbs.main, env=env)
                self.assertEqual(r.status, 4)
                self.assertNotIn(b"\x1b", r.raw)
                self.assertIn("Usage:   ROSTRIM PROCESS|ESTIMATE", r.text())


if __name__ == "__main__":
    unittest.main()
