"""The nightly-event wrapper for a board in DOSBox (contrib/dosbox-event),
driven with a stand-in for the emulator: the trim runs only while the board
is down, and the board comes back after it, whatever the trim's status; a
trim that failed is said on standard error, with the run's own message,
and ends the wrapper with its status. (The system log: test_event_serve.)"""

import os
import subprocess
import sys
import unittest

import bbsfixture as fx
from term import BIN, ScratchTest, faked, host_env

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "..", "contrib", "dosbox-event")
STAND_IN = os.path.join(HERE, "stand_in_dosbox.py")
HELD = r"C:\\BBS\\DATA\\USER\.LST is open for writing by python3? \(pid \d+\)"


class DosboxEvent(ScratchTest):

    def run_wrapper(self, plan, status=0, before=None, **settings):
        """Runs the wrapper over the plan's starts of the board; gives what
        each start found, and the wrapper's log. before(bbs) runs ahead of the
        wrapper's start."""
        self.bbs = fx.Bbs(self.root, fx.nightly_users())
        self.old = self.bbs.read("USER.LST")
        if before:
            before(self.bbs)
        plan_file = os.path.join(self.root, "plan")
        with open(plan_file, "w") as f:
            f.write("\n".join(plan))
        self.log = os.path.join(self.root, "event.log")
        env = host_env(dict(faked("1991-11-06 14:05:00"),
                            **dict(dict(ROSTRIM=BIN, ROSTRIM_LOG=self.log), **settings)))
        r = subprocess.run([WRAPPER, self.bbs.main, sys.executable, STAND_IN, self.bbs.main,
                            plan_file], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, status, r.stderr)
        self.stderr = r.stderr.decode()
        with open(os.path.join(self.root, "starts")) as f:
            starts = f.read().split()
        with open(self.log, "rb") as f:
            return starts, f.read().decode("latin-1")

    def assert_failed_loudly(self, status, message):
        self.assertRegex(self.stderr, f"^rostrim failed: status {status}: {message}; see "
                                      f"{self.log}\n$")
        with open(self.log) as f:
            self.assertIn(self.stderr, f.read())

    def test_the_event_trims_with_the_board_down_and_starts_it_again(self):
        starts, log = self.run_wrapper(["event", "down"])
        # The board's second start finds the trimmed file; nothing trimmed it before.
        self.assertEqual(starts, ["deleted=0", "deleted=20"])
        self.assertFalse(self.bbs.exists("EVENT.FLG", self.bbs.main))
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        self.assertIn("rostrim PROCESS BACKUP: status 0, done", log)
        self.assertIn("Users Deleted in this run =   20", log)
        self.assertIn("no event flag: the board was shut down", log)
        self.assertIn(b"Users Deleted in this run", self.bbs.read("ROSTRIM.LOG", self.bbs.main))
        self.assertEqual(self.stderr, "")

    def test_a_held_user_file_is_tried_again_then_left_to_the_sysop(self):
        starts, log = self.run_wrapper(["held 10", "down"], status=16, ROSTRIM_TRIES="3",
                                       ROSTRIM_WAIT="0.2")
        self.assertEqual(starts, ["deleted=0", "deleted=0"])
        self.assert_failed_loudly(16, HELD)
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        for n in (1, 2, 3):
            self.assertIn(f"status 16, the user file cannot be used as it is (try {n} of 3)", log)
        self.assertNotIn("try 4", log)
        self.assertIn("is open for writing by python3", log)
        self.assertIn("giving up for tonight", log)

    def test_a_holder_that_lets_go_between_tries_lets_the_trim_through(self):
        starts, log = self.run_wrapper(["held 2", "down"], ROSTRIM_TRIES="5", ROSTRIM_WAIT="3")
        self.assertEqual(starts, ["deleted=0", "deleted=20"])
        self.assertIn("(try 1 of 5)", log)
        self.assertIn("status 0, done", log)

    def test_a_program_that_cannot_run_fails_every_night_loudly(self):
        """A typo in ROSTRIM, or a program without its execute bit: the board
        comes back each time, and the wrapper ends with the shell's status."""
        not_executable = os.path.join(self.root, "rostrim-copy")
        for program, status in ((os.path.join(self.root, "rostirm"), 127), (not_executable, 126)):
            with self.subTest(status=status):
                with open(not_executable, "wb") as f:
                    f.write(b"#!/bin/sh\n")
                starts, log = self.run_wrapper(["event", "event", "down"], status=status,
                                               ROSTRIM=program)
                self.assertEqual(starts, ["deleted=0"] * 3)
                self.assertEqual(self.stderr.count("rostrim failed"), 2)
                self.assertTrue(self.stderr.endswith(
                    f"rostrim failed: status {status}: cannot start {program}: "
                    f"{'No such file or directory' if status == 127 else 'Permission denied'}"
                    f"; see {self.log}\n"), self.stderr)
                self.assertIn(f"status {status}, {program} ", log)
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                subprocess.run(["rm", "-rf", self.bbs.main, os.path.join(self.root, "starts"),
                                self.log])

    def test_a_failed_night_then_a_good_one_still_ends_non_zero(self):
        starts, log = self.run_wrapper(["held 1", "event 2", "down"], status=16, ROSTRIM_TRIES="1",
                                       ROSTRIM_WAIT="0")
        self.assertEqual(starts, ["deleted=0", "deleted=0", "deleted=20"])
        self.assert_failed_loudly(16, HELD)
        self.assertIn("status 0, done", log)

    def test_a_flag_older_than_the_wrapper_is_stale(self):
        """A flag left before the wrapper started (a crash, a copied board):
        no trim when the board is next shut down; the wrapper ends."""
        def stale_flag(bbs):
            flag = os.path.join(bbs.main, "EVENT.FLG")
            with open(flag, "w") as f:
                f.write("trim\r\n")
            os.utime(flag, (1, 1))
        starts, log = self.run_wrapper(["down", "event", "down"], before=stale_flag)
        self.assertEqual(starts, ["deleted=0"])
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertFalse(self.bbs.exists("EVENT.FLG", self.bbs.main))
        self.assertIn("stale event flag", log)
        self.assertNotIn("rostrim PROCESS", log)
        self.assertEqual(self.stderr, "")

    def test_a_flag_in_another_letter_case_is_found(self):
        bbs = fx.Bbs(self.root, fx.users(4))
        # The board's event, once: the flag is the emulator's, after the wrapper's start.
        event = (f"[ -e {self.root}/once ] || {{ : > {self.root}/once; "
                 f"printf 'trim\\r\\n' > {bbs.main}/event.flg; }}")
        log = os.path.join(self.root, "event.log")
        r = subprocess.run([WRAPPER, bbs.main, "sh", "-c", event], timeout=60, capture_output=True,
                           env=host_env(dict(faked("1991-11-06 14:05:00"), ROSTRIM=BIN,
                                             ROSTRIM_LOG=log)))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(bbs.main).count("event.flg"), 0)
        self.assertTrue(bbs.exists("USER.BAK"))


if __name__ == "__main__":
    unittest.main()
