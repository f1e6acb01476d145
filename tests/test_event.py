"""The nightly-event wrapper for a board in DOSBox (contrib/dosbox-event),
driven with a stand-in for the emulator: the trim runs only while the board
is down, and the board comes back after it, whatever the trim's status."""

import os
import subprocess
import sys
import unittest

import bbsfixture as fx
from term import BIN, ScratchTest, base_env, faked

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "..", "contrib", "dosbox-event")
STAND_IN = os.path.join(HERE, "stand_in_dosbox.py")
USERS = 31  # record 0 and 30 users, 20 of them long gone on the faked day


class DosboxEvent(ScratchTest):

    def run_wrapper(self, plan, **settings):
        self.bbs = fx.Bbs(self.root, fx.users(USERS))
        self.old = self.bbs.read("USER.LST")
        plan_file = os.path.join(self.root, "plan")
        with open(plan_file, "w") as f:
            f.write("\n".join(plan))
        self.log = os.path.join(self.root, "event.log")
        env = base_env(dict(faked("1991-11-06 14:05:00"), ROSTRIM=BIN, ROSTRIM_LOG=self.log,
                            **settings))
        r = subprocess.run([WRAPPER, self.bbs.main, sys.executable, STAND_IN, self.bbs.main,
                            plan_file], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.root, "starts")) as f:
            starts = f.read().split()
        with open(self.log, "rb") as f:
            return starts, f.read().decode("latin-1")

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

    def test_a_held_user_file_is_tried_again_then_left_to_the_sysop(self):
        starts, log = self.run_wrapper(["held 10", "down"], ROSTRIM_TRIES="3", ROSTRIM_WAIT="0.2")
        self.assertEqual(starts, ["deleted=0", "deleted=0"])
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

    def test_a_flag_in_another_letter_case_is_found(self):
        bbs = fx.Bbs(self.root, fx.users(4))
        with open(os.path.join(bbs.main, "event.flg"), "w") as f:
            f.write("trim\r\n")
        log = os.path.join(self.root, "event.log")
        r = subprocess.run([WRAPPER, bbs.main, "true"], timeout=60, capture_output=True,
                           env=base_env(dict(faked("1991-11-06 14:05:00"), ROSTRIM=BIN,
                                             ROSTRIM_LOG=log)))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(bbs.main).count("event.flg"), 0)
        self.assertTrue(bbs.exists("USER.BAK"))


if __name__ == "__main__":
    unittest.main()
