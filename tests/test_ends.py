"""The ends that are not a clean completion, and the terminal after every
end: default colours and the cursor at the start of a line, a stop that
says so and ends by its signal, and failure lines whole on standard error."""

import os
import platform
import signal
import subprocess
import time
import unittest

import bbsfixture as fx
from term import (STRACE, ScratchTest, faked, finish_plain, limited, run_plain, run_tty, slowed,
                  start_plain, strace_usable, traced_program, wait_for, RED)

WHEN = faked("1991-11-06 14:05:00")
STOPPED = "Stopped by {}; C:\\BBS\\DATA\\USER.LST not changed"
NOT_REPLACED = b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted"


def cores_dumped_here(root):
    """Whether a program that ends by SIGQUIT with no core limit leaves a
    core file in its directory here; where the system sends cores elsewhere,
    their absence tells nothing."""
    where = os.path.join(root, "core-check")
    os.makedirs(where)
    subprocess.run(limited(CORE=None) + ["/bin/sh", "-c", "kill -QUIT $$"], cwd=where)
    dumped = bool(os.listdir(where))
    subprocess.run(["rm", "-rf", where])
    return dumped


class Ends(ScratchTest):

    def assert_terminal_given_back(self, r):
        cursor = r.screen.cursor
        self.assertEqual(cursor.x, 0, "the cursor at the start of a line")
        self.assertEqual((cursor.attrs.fg, cursor.attrs.bg, cursor.attrs.bold),
                         ("default", "default", False), "the terminal's own colours")

    def test_every_end_leaves_the_default_colours(self):
        for name, args, status, make in (
                ("completed ESTIMATE", ["ESTIMATE"], 0, lambda root: fx.Bbs(root, fx.users(10))),
                ("usage screen", [], 4, lambda root: fx.Bbs(root, fx.users(2))),
                ("no STATUS.DAT", ["ESTIMATE"], 8,
                 lambda root: os.makedirs(os.path.join(root, "BBS"))),
                ("no user file", ["PROCESS"], 16,
                 lambda root: fx.Bbs(root, data_path="C:\\BBS\\NOPE\\"))):
            with self.subTest(end=name):
                root = os.path.join(self.root, name.replace(" ", "-"))
                make(root)
                r = run_tty(args, os.path.join(root, "BBS"), env=WHEN)
                self.assertEqual(r.status, status, r.text())
                self.assert_terminal_given_back(r)

    def test_failure_line_whole_on_standard_error_without_a_terminal(self):
        bbs = fx.Bbs(self.root, fx.users(2), data_path="C:\\BBS\\NOPE\\")
        r = run_plain(["PROCESS"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 16)
        self.assertEqual(r.stderr, b"Error opening C:\\BBS\\NOPE\\USER.LST - Reason: "
                                   b"No such file or directory\n"
                                   b"Looked for \\BBS\\NOPE\\USER.LST under " + bbs.main.encode() +
                                   b" and each folder above it; set ROSTRIM_DRIVE_C to the folder"
                                   b" that stands for C:\n")
        self.assertNotIn(b"Error", r.stdout)

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_keys_that_stop_the_pass(self):
        """^C and ^\\ typed during the pass: the same orderly stop, and no
        core file for ^\\ even where the limit would allow one, since the
        memory holds users' records."""
        dumps = cores_dumped_here(self.root)
        for key, sig in ((b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT)):
            with self.subTest(signal=sig.name):
                bbs = fx.Bbs(os.path.join(self.root, sig.name), fx.users(600))
                old = bbs.read("USER.LST")
                # ALL: two of three users are long gone (the guard would refuse the run).
                r = run_tty(["PROCESS", "BACKUP", "ALL"], bbs.main,
                            prefix=limited(CORE=None) + slowed(bbs.path("USER.LST"), 0.3, env=WHEN),
                            type_when=(lambda: bbs.exists("USER.L$T"), key))
                self.assertIn(r.status, (-sig, 128 + sig), r.text())
                row = next(i for i, line in enumerate(r.lines()) if line.startswith("Stopped by"))
                self.assertEqual(r.lines()[row], STOPPED.format(sig.name))
                self.assertEqual(r.row_colours(row), {RED})
                self.assert_terminal_given_back(r)
                self.assertEqual(bbs.read("USER.LST"), old)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                self.assertEqual(fx.last_lines(bbs.read("ROSTRIM.LOG", bbs.main), 2),
                                 [STOPPED.format(sig.name).encode(), NOT_REPLACED])
                if dumps:
                    self.assertEqual(fx.listing(bbs.main), ["DATA", "ROSTRIM.LOG",
                                                                    "STATUS.DAT"], "no core file")

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_every_signal_that_would_end_the_run_is_a_stop(self):
        for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                    signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR, signal.SIGXCPU,
                    signal.SIGRTMIN + 3):
            name = signal.Signals(sig).name if sig != signal.SIGRTMIN + 3 else "SIGRTMIN+3"
            with self.subTest(signal=name):
                bbs = fx.Bbs(os.path.join(self.root, name), fx.users(600))
                old = bbs.read("USER.LST")
                # ALL: two of three users are long gone (the guard would refuse the run).
                run = start_plain(["PROCESS", "ALL"], bbs.main,
                                  prefix=slowed(bbs.path("USER.LST"), 0.3, env=WHEN))
                self.addCleanup(lambda: run.poll() is None and run.kill())
                wait_for(lambda: bbs.exists("USER.L$T"))
                os.kill(traced_program(run), sig)
                r = finish_plain(run)
                self.assertIn(r.status, (-sig, 128 + sig), r.stdout + r.stderr)
                self.assertEqual(r.stderr, STOPPED.format(name).encode() + b"\n")
                self.assertEqual(bbs.read("USER.LST"), old)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                self.assertEqual(fx.last_lines(bbs.read("ROSTRIM.LOG", bbs.main), 2),
                                 [STOPPED.format(name).encode(), NOT_REPLACED])

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_sigterm_before_and_once_the_swap_has_begun(self):
        """Before the swap a stop changes nothing; once it has begun the run
        completes first. Either way the run ends by the signal."""
        for when in ("pass", "swap"):
            with self.subTest(during=when):
                if when == "swap" and platform.machine() != "x86_64":
                    self.skipTest("the rename is found by its x86-64 call number")
                bbs = fx.Bbs(os.path.join(self.root, when), fx.users(600))
                old = bbs.read("USER.LST")
                if when == "pass":
                    prefix = slowed(bbs.path("USER.LST"), 0.3, env=WHEN)
                else:
                    # The renames are made in the data directory held open.
                    prefix = [STRACE, "-o", "/dev/null", "-P", bbs.data,
                              "-e", "trace=renameat", "-e", "inject=renameat:delay_enter=1000000"] + \
                        [a for k, v in WHEN.items() for a in ("-E", f"{k}={v}")]
                # ALL: two of three users are long gone (the guard would refuse the run).
                run = start_plain(["PROCESS", "ALL"], bbs.main, prefix=prefix)
                self.addCleanup(lambda: run.poll() is None and run.kill())
                child = traced_program(run)
                if when == "pass":
                    wait_for(lambda: bbs.exists("USER.L$T"))
                else:  # inside the rename of the new file over the old
                    rename = "264"  # x86-64's number for renameat(2), held at its entry
                    wait_for(lambda: open(f"/proc/{child}/syscall").read().split()[0] == rename)
                os.kill(child, signal.SIGTERM)
                r = finish_plain(run)
                self.assertIn(r.status, (-signal.SIGTERM, 128 + signal.SIGTERM),
                              r.stdout + r.stderr)
                log = bbs.read("ROSTRIM.LOG", bbs.main)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                if when == "pass":
                    self.assertEqual(bbs.read("USER.LST"), old)
                    self.assertEqual(r.stderr, STOPPED.format("SIGTERM").encode() + b"\n")
                    self.assertEqual(fx.last_lines(log, 2),
                                     [STOPPED.format("SIGTERM").encode(), NOT_REPLACED])
                else:
                    self.assertTrue(bbs.read("USER.LST") != old, "the new file in place")
                    self.assertEqual(r.stderr, b"")
                    self.assertIn(b"Total Users processed", fx.last_lines(log)[0])

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_second_signal_ends_the_run_at_once(self):
        """Two signals in a row: the run ends by a signal, USER.LST whole, and
        what the hurried end left is cleared by the next run."""
        bbs = fx.Bbs(self.root, fx.users(600))
        old = bbs.read("USER.LST")
        # ALL, here and in the run after it: two of three users are long gone
        # (the guard would refuse the run).
        run = start_plain(["PROCESS", "ALL"], bbs.main,
                          prefix=slowed(bbs.path("USER.LST"), 0.3, env=WHEN))
        self.addCleanup(lambda: run.poll() is None and run.kill())
        wait_for(lambda: bbs.exists("USER.L$T"))
        child = traced_program(run)
        os.kill(child, signal.SIGTERM)
        os.kill(child, signal.SIGINT)
        r = finish_plain(run, timeout=10)
        self.assertIn(r.status, (-signal.SIGTERM, -signal.SIGINT), r.stdout + r.stderr)
        self.assertEqual(bbs.read("USER.LST"), old)
        again = run_plain(["PROCESS", "NOLOG", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(again.status, 0, again.stdout + again.stderr)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])


if __name__ == "__main__":
    unittest.main()
