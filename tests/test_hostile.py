"""Hostile inputs: each ends with a clear message or a normal run, and no
user record is lost or changed beyond its deleted bit."""

import itertools
import os
import subprocess
import unittest

import bbsfixture as fx
from term import ScratchTest, faked, run_plain, run_tty

R = fx.RECORD
WHEN = faked("2026-12-22 12:00:00")


def only_deleted_bits_changed(test, old, new):
    test.assertEqual(len(new), len(old) // R * R)
    for n, (a, b) in enumerate(zip(fx.records_of(old), fx.records_of(new))):
        test.assertEqual(a[:406] + a[407:], b[:406] + b[407:], f"record {n}")
        test.assertEqual(a[406] | 0x02, b[406] | 0x02, f"record {n}")


def hostile_dates():
    """Date texts of every length from 0 to 8 made of digits, signs, blanks,
    slashes and colour-code introducers."""
    alphabet = ["1", "9", "0", "-", "+", " ", "/", "^", "\x03", "\t"]
    texts = set()
    for length in range(0, 9):
        for start in range(len(alphabet)):
            texts.add("".join(alphabet[(start + i * 3) % len(alphabet)] for i in range(length)))
            texts.add(("12/25/91" + "^1^2")[:length])
            texts.add(("-1/-1/-1")[:length])
            texts.add(("\x0312/25/9")[:length])
    return sorted(texts)


class HostileInput(ScratchTest):

    def test_length_bytes_of_255_in_every_counted_text(self):
        records = [
            fx.raw_user(at={0: b"\xff", 37: b"\xff", 200: b"\xff"}, calls=1),
            fx.raw_user(at={0: b"\xff" + b"^" * 36, 200: b"\xff" + b"01/01/90"}, calls=1),
            fx.raw_user(at={200: b"\xff" + b"\x03" * 20}, calls=-32768),
        ]
        bbs = fx.Bbs(self.root, records)
        last = bytearray(R)
        last[0] = last[37] = last[200] = 0xFF  # the very last record: 255 from each field on
        bbs.write_user_file(b"".join(bbs.records) + bytes(last))
        old = bbs.read("USER.LST")
        for mode in ("ESTIMATE", "PROCESS"):
            with self.subTest(mode=mode):
                # ALL: every user is long gone (the guard).
                r = run_plain([mode, "ALL"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stderr)
        only_deleted_bits_changed(self, old, bbs.read("USER.LST"))

    def test_date_texts_of_every_length(self):
        dates = hostile_dates()
        users = [fx.user(name=f"U{i}", last_on=d, calls=c)
                 for i, (d, c) in enumerate(itertools.product(dates, (1, 50)))]
        bbs = fx.Bbs(self.root, users)
        old = bbs.read("USER.LST")
        # ALL: most of these dates are long gone, or read as years before 2000,
        # which the guard against a wrong clock would stop or warn of.
        r = run_plain(["ESTIMATE", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stderr)
        est_lines = bbs.read("ROSTRIM.EST", bbs.main).count(b"\r\n")
        r = run_plain(["PROCESS", "BACKUP", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(bbs.read("USER.BAK"), old)
        only_deleted_bits_changed(self, old, bbs.read("USER.LST"))
        marked = sum(1 for rec in fx.records_of(bbs.read("USER.LST"))[1:] if rec[406] & 2)
        self.assertEqual(est_lines, 5 + marked + 8, "one detail line per user marked")

    def test_escape_bytes_in_the_data_path_never_reach_the_terminal(self):
        evil = "\x1b]0;owned\x07\x1b[2JDATA"
        for exists in (False, True):
            with self.subTest(data_directory_exists=exists):
                root = os.path.join(self.root, str(exists))
                bbs = fx.Bbs(root, [fx.user()], data_path=evil + "\\")
                if exists:
                    os.makedirs(os.path.join(bbs.main, evil))
                    os.rename(bbs.path("USER.LST"), os.path.join(bbs.main, evil, "USER.LST"))
                r = run_tty(["ESTIMATE"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0 if exists else 16)
                self.assertNotIn(b"\x1b]0;", r.raw)
                self.assertEqual(r.raw.count(b"\x1b[2J"), 1, "only the banner clears the screen")
                self.assertIn("\u2190]0;owned\u2022\u2190[2JDATA\\USER.LST", r.text())

    def test_more_records_than_sixteen_bits_count(self):
        records = 32770
        bbs = fx.Bbs(self.root, write_users=False)
        bbs.write_user_file(fx.record_zero() + fx.user(last_on="01/01/90", calls=1) *
                            (records - 1))
        # ALL: every user is long gone, to be counted past 16 bits (the guard
        # against a wrong clock would stop or warn of it).
        r = run_plain(["ESTIMATE", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn(f"{records * R} Bytes  {records - 1} Users".encode(), r.stdout)
        self.assertIn(b"Users Eligible for Delete = 32769 (100.0%)", r.stdout)
        self.assertIn(b"Total Users Processed     = 32769", r.stdout)
        est = bbs.read("ROSTRIM.EST", bbs.main)
        self.assertIn(b"\r\n3)  32769  SOME USER", est)
        r = run_plain(["PROCESS", "NOLOG", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stderr)
        data = bbs.read("USER.LST")
        self.assertEqual(len(data), records * R)
        self.assertTrue(all(data[n * R + 406] & 2 for n in range(1, records)))

    def test_read_only_data_directory(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        old = bbs.read("USER.LST")
        mounted = False
        if os.geteuid() == 0:
            # Root writes through permission bits: make the directory a
            # read-only mount instead.
            bind = subprocess.run(["mount", "--bind", "-o", "ro", bbs.data, bbs.data],
                                  capture_output=True)
            if bind.returncode != 0:
                self.skipTest("no read-only mount can be made here")
            mounted = True
        else:
            os.chmod(bbs.data, 0o555)
        try:
            r = run_plain(["ESTIMATE"], bbs.main, env=WHEN)
            self.assertEqual(r.status, 0)
            r = run_plain(["PROCESS"], bbs.main, env=WHEN, merge=True)
            if mounted:
                # The user file itself cannot be written: refused at its open.
                self.assertEqual(r.status, 16, r.stdout)
                self.assertIn(b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: "
                              b"Read-only file system", r.stdout)
            else:
                self.assertEqual(r.status, 20, r.stdout)
                self.assertIn(b"Error opening C:\\BBS\\DATA\\USER.L$T - Reason: "
                              b"Permission denied", r.stdout)
            self.assertEqual(bbs.read("USER.LST"), old)
        finally:
            if mounted:
                subprocess.run(["umount", bbs.data], check=False)

    def test_data_path_longer_than_any_dos_name(self):
        bbs = fx.Bbs(self.root, [fx.user()], data_path="A" * 255)
        r = run_plain(["ESTIMATE"], bbs.main, merge=True)
        self.assertEqual(r.status, 16)
        self.assertIn(b"Error opening " + b"A" * 255 + b"USER.LST - Reason: ", r.stdout)


if __name__ == "__main__":
    unittest.main()
