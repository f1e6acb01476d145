"""The command line as a sysop meets it: every refusal shows the usage screen
under the banner, ends with status 4 and changes no file."""

import os
import tempfile
import unittest

import bbsfixture as fx
from term import (BANNER, RED, USAGE, CYAN, ScratchTest, ScreenAssertions, run_plain, run_tty)


class CommandLine(ScratchTest, ScreenAssertions):

    def setUp(self):
        super().setUp()
        self.bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])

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
        cases = [
            (["process", "nobackup"], "PROCESS"),
            (["PROCESS", "PROCESS"], "PROCESS"),
            (["ESTIMATE", "LOG", "LOG"], "ESTIMATE"),
            (["ESTIMATE", "BACKUP"], "ESTIMATE"),
            (["estimate", "nolog"], "ESTIMATE"),
        ]
        for params, mode in cases:
            with self.subTest(params=params):
                r = run_tty(params, self.bbs.main)
                self.assertEqual(r.status, 0)
                self.assert_row(r, 3, [(f"{mode} Mode - Using C:\\BBS\\DATA\\USER.LST  4178 Bytes"
                                        "  1 Users", CYAN)])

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
