"""What the program tells a sysop beside a run: --help and --version on
standard output with status 0; warnings on standard error when there is no
terminal, so that cron keeps them with the output thrown away; the line on
a run without TZ; and the hint lines that say what to fix."""

import os
import pwd
import re
import unittest

import bbsfixture as fx
from term import (BIN, YELLOW, ScratchTest, ScreenAssertions, run_plain, run_tty,
                  setpriv_usable)

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(rostrim VERSION ([0-9.]+)", f.read()).group(1)


class HelpAndVersion(ScratchTest):

    def test_help_is_the_usage_screen_then_the_other_keywords(self):
        # The usage screen as a plain run of "?" leaves it, less the banner's two lines.
        usage = run_plain(["?"], self.root)
        self.assertEqual(usage.status, 4)
        screen = usage.stdout.split(b"\n", 2)[2]
        for param in ("--help", "-h"):
            with self.subTest(param=param):
                r = run_plain([param], self.root)
                self.assertEqual((r.status, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(screen), r.stdout)
                more = r.stdout[len(screen):].decode()
                for word in ("RESTORE", "BAK", "BK1", "BK6", "RULE1=DAYS/CALLS",
                             "RULE2=DAYS/CALLS", "RULE3=DAYS", "=OFF", "ALL", "--version"):
                    self.assertIn(word, more)
                # The guard's two conditions, and what the three counted are.
                self.assertIn("deleted,\n              10 or more of them or nobody at all called "
                              "in the last 30 days\n", more)
                self.assertIn("RESTORE is one, as PROCESS is;\n   BAK, BK1..BK6, the rules and ALL "
                              "are not counted among them\n", more)
                self.assertTrue(more.endswith("\n\nSee rostrim(1).\n"), more)
                self.assertNotIn("\x1b", more)
                self.assertEqual(os.listdir(self.root), [], "no file is looked at or made")

    def test_version(self):
        r = run_plain(["--version"], self.root)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (0, f"rostrim {project_version()}\n".encode(), b""))

    def test_on_a_terminal_nothing_clears_the_screen(self):
        for param in ("--help", "--version"):
            with self.subTest(param=param):
                r = run_tty([param], self.root)
                self.assertEqual(r.status, 0)
                self.assertNotIn(b"\x1b[2J", r.raw)
                self.assertNotIn(b"ROSTRIM v", r.raw, "no banner")

    def test_only_alone_and_in_that_letter_case(self):
        for params, shown in ((["--HELP"], "--HELP"), (["-H"], "-H"), (["--Version"], "--VERSION"),
                              (["--help", "ESTIMATE"], "--HELP"),
                              (["ESTIMATE", "--version"], "--VERSION")):
            with self.subTest(params=params):
                r = run_plain(params, self.root)
                self.assertEqual(r.status, 4)
                self.assertEqual(r.stderr, f"ERROR! Invalid Parameter: {shown}\n".encode())
                self.assertIn(b"Usage:   ROSTRIM PROCESS|ESTIMATE", r.stdout)
        for param in ("?", "HELP", "help"):
            with self.subTest(param=param):
                r = run_plain([param], self.root)
                self.assertEqual((r.status, r.stderr), (4, b""))
                self.assertNotIn(b"See rostrim(1).", r.stdout)


class WarningsWithoutATerminal(ScratchTest, ScreenAssertions):
    """The plain form's standard output is what it would be without the
    warning; the warning is standard error's, whole."""

    def board(self):
        return fx.Bbs(self.root, [fx.user(last_on="01/01/90"), fx.user(last_on="10/01/91")])

    def test_a_warning_moves_to_standard_error_alone(self):
        bbs = self.board()
        # ALL: both users are long gone (the guard's warning would join the zone's).
        quiet = run_plain(["ESTIMATE", "ALL"], bbs.main, env={"TZ": "EST5EDT"})
        # Past the header's time of the run: the list, its day counts, the totals.
        report = bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n", 2)[2]
        for tz, line in (("Europe/Berlin", "TZ=Europe/Berlin is not of the form EST5EDT; the "
                                           "run uses EST5EDT"),
                         (None, "TZ is not set; days are counted in US Eastern time (EST5EDT)")):
            with self.subTest(tz=tz):
                r = run_plain(["ESTIMATE", "ALL"], bbs.main, env={"TZ": tz})
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stderr, line.encode() + b"\n")
                self.assertEqual(r.stdout, quiet.stdout)
                # The day counts stay Eastern time's.
                self.assertEqual(bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n", 2)[2], report)

    def test_no_zone_line_for_process(self):
        bbs = self.board()
        r = run_plain(["PROCESS", "NOLOG", "ALL"], bbs.main, env={"TZ": None})
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertNotIn(b"TZ", r.stdout)

    def test_on_a_terminal_the_zone_line_stays_under_the_banner(self):
        bbs = self.board()
        r = run_tty(["ESTIMATE"], bbs.main, env={"TZ": None})
        self.assertEqual(r.status, 0)
        self.assert_row(r, 3, [("TZ is not set; days are counted in US Eastern time (EST5EDT)",
                                YELLOW)])
        self.assertEqual(r.lines()[4][:13], "ESTIMATE Mode")


class HintLines(ScratchTest, ScreenAssertions):
    """The second line of a failure: on the console and standard error, not
    in the report."""

    def test_a_status_file_of_another_version(self):
        opening = "Error opening {}USER.LST - Reason: No such file or directory\n"
        hint = "STATUS.DAT may be of another BBS version: its data path is {}.\n"
        for path, shown, hinted in (
                (b"\x01\x02VERSION 3.0 DATA!", "\u263a\u263bVERSION 3.0 DATA!", True),
                (b"DATA", "DATA", True),             # no separator at all
                (b"NOPE\\", "NOPE\\", False),        # a path, only a wrong one
                (b"/nowhere/", "/nowhere/", False)):
            with self.subTest(path=path):
                bbs = fx.Bbs(os.path.join(self.root, str(len(os.listdir(self.root)))), [fx.user()])
                with open(os.path.join(bbs.main, "STATUS.DAT"), "r+b") as f:
                    f.write(bytes([len(path)]) + path)
                r = run_plain(["ESTIMATE"], bbs.main)
                self.assertEqual(r.status, 16)
                if hinted:  # in place of where the name was looked for
                    self.assertEqual(r.stderr, (opening + hint).format(shown, shown).encode())
                else:
                    self.assertTrue(r.stderr.startswith(opening.format(shown).encode()))
                    self.assertNotIn(b"another BBS version", r.stderr)
                self.assertNotIn(b"another BBS version", bbs.read("ROSTRIM.EST", bbs.main))

    def test_the_hint_is_yellow_under_the_failure_on_a_terminal(self):
        bbs = fx.Bbs(self.root, [fx.user()], data_path="DATA")
        r = run_tty(["ESTIMATE"], bbs.main)
        self.assertEqual(r.status, 16)
        row = next(i for i, line in enumerate(r.lines()) if line.startswith("STATUS.DAT may"))
        self.assertEqual(r.lines()[row - 2],
                         "Error opening DATAUSER.LST - Reason: No such file or directory")
        self.assert_row(r, row, [("STATUS.DAT may be of another BBS version: its data path is "
                                  "DATA.", YELLOW)])

    @unittest.skipUnless(setpriv_usable(), "needs root and setpriv to run as another account")
    def test_a_data_directory_the_account_cannot_write(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        os.chmod(self.root, 0o755)
        # The account owns the main directory and USER.LST, not the data directory.
        os.chown(bbs.main, 2, 2)
        os.chown(bbs.path("USER.LST"), 2, 2)
        before = bbs.read("USER.LST")
        r = run_plain(["PROCESS", "BACKUP", "ALL"], bbs.main,
                      prefix=["setpriv", "--reuid=2", "--regid=2", "--clear-groups"])
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        account = pwd.getpwuid(2).pw_name
        self.assertEqual(r.stderr, (
            "Error opening C:\\BBS\\DATA\\USER.L$T - Reason: Permission denied\n"
            f"The data directory C:\\BBS\\DATA\\ ({bbs.data}) cannot be written by {account} "
            "(uid 2).\n").encode())
        self.assertEqual(bbs.read("USER.LST"), before)
        log = bbs.read("ROSTRIM.LOG", bbs.main)
        self.assertTrue(log.endswith(b"Error opening C:\\BBS\\DATA\\USER.L$T - Reason: Permission "
                                     b"denied\r\nC:\\BBS\\DATA\\USER.LST not replaced; no user "
                                     b"was deleted\r\n\r\n"), log)


if __name__ == "__main__":
    unittest.main()
