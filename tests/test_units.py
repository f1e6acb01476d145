"""The shipped systemd units, as systemd-analyze's offline security look
scores them: each under 3.0 of 10, and the board's unit keeping what an
emulator needs (the network families of nodes' TCP serial ports, and
writable code for DOSBox's dynamic core)."""

import os
import re
import shutil
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
UNITS = os.path.join(HERE, "..", "contrib", "systemd")
ANALYZE = shutil.which("systemd-analyze")


def settings(unit):
    with open(os.path.join(UNITS, unit)) as f:
        return dict(line.split("=", 1) for line in f.read().splitlines()
                    if "=" in line and not line.startswith("#"))


@unittest.skipUnless(ANALYZE, "no systemd-analyze here")
class UnitsHardened(unittest.TestCase):

    def test_each_unit_scores_under_three(self):
        for unit in ("rostrim.service", "rostrim-dosbox-event.service"):
            with self.subTest(unit=unit):
                r = subprocess.run([ANALYZE, "security", "--offline=true", "--no-pager", unit],
                                   cwd=UNITS, capture_output=True, text=True, timeout=120)
                score = re.search(rf"Overall exposure level for {re.escape(unit)}: ([0-9.]+)",
                                  r.stdout + r.stderr)
                self.assertIsNotNone(score, r.stdout + r.stderr)
                self.assertLess(float(score.group(1)), 3.0, r.stdout)

    def test_the_boards_unit_keeps_what_the_emulator_needs(self):
        board = settings("rostrim-dosbox-event.service")
        self.assertEqual(set(board["RestrictAddressFamilies"].split()),
                         {"AF_UNIX", "AF_INET", "AF_INET6"})
        self.assertNotIn("PrivateNetwork", board)
        self.assertNotIn("MemoryDenyWriteExecute", board)
        # The writer check must see the board's programs in /proc.
        for hides in ("PrivateUsers", "ProtectProc", "ProcSubset"):
            self.assertNotIn(hides, board)


if __name__ == "__main__":
    unittest.main()
