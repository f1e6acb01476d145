"""The way back: a run that marks nobody changes nothing, BACKUP keeps seven
generations, and RESTORE puts back the users a trim marked."""

import os
import shutil
import subprocess
import unittest

import bbsfixture as fx
from term import ScratchTest, faked, run_plain

# Users last called in 1990 are gone by this clock; those of November 1991 stay.
WHEN = faked("1991-11-06 14:05:00")
R = fx.RECORD
GENERATIONS = ["USER.BAK"] + [f"USER.BK{n}" for n in range(1, 7)]


def deleted(record):
    return bool(record[406] & 0x02)


class QuietNights(ScratchTest):

    def test_seven_generations_each_the_file_of_its_night(self):
        """Eight BACKUP nights, each of which marks one more user: USER.BAK
        is the file before the last night, USER.BK1 the one before it, and
        so on; the oldest goes once there are seven."""
        users = [fx.user(name=f"U{i}", last_on="11/01/91") for i in range(1, 10)]
        bbs = fx.Bbs(self.root, users)
        before = []
        for night in range(8):
            # One more user stays away: the next night marks them.
            records = fx.records_of(bbs.read("USER.LST"))
            records[night + 1] = records[night + 1][:200] + fx.counted("01/01/90", 9) + \
                records[night + 1][209:]
            bbs.write_user_file(b"".join(records))
            before.append(bbs.read("USER.LST"))
            r = run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN)
            self.assertEqual(r.status, 0, r.stdout + r.stderr)
            self.assertIn(b"Users Deleted in this run =    1", r.stdout)
        kept = [n for n in fx.listing(bbs.data) if n != "USER.LST"]
        self.assertEqual(kept, sorted(GENERATIONS))
        for g, name in enumerate(GENERATIONS):
            self.assertEqual(bbs.read(name), before[-1 - g], name)

    def test_a_quiet_night_after_a_trim_changes_nothing(self):
        bbs = fx.Bbs(self.root, [fx.user(name="GONE", last_on="01/01/90"),
                                 fx.user(name="HERE", last_on="11/01/91")])
        first = bbs.read("USER.LST")
        self.assertEqual(run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN).status, 0)
        trimmed = os.stat(bbs.path("USER.LST"))
        before = bbs.snapshot()
        r = run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertTrue(r.stdout.endswith(b"Nobody to delete: USER.LST was left as it was.\n"), r.stdout)
        after = bbs.snapshot()
        log = os.path.join(bbs.main, "ROSTRIM.LOG")
        self.assertTrue(after.pop(log).endswith(
            b"Nobody to delete: USER.LST was left as it was.\r\n\r\n"))
        before.pop(log)
        self.assertEqual(after, before)
        self.assertEqual(bbs.read("USER.BAK"), first)
        self.assertEqual(os.stat(bbs.path("USER.LST")).st_ino, trimmed.st_ino)
        self.assertEqual(os.stat(bbs.path("USER.LST")).st_mtime_ns, trimmed.st_mtime_ns)

    def test_a_stopped_runs_new_file_goes_on_a_quiet_night(self):
        """A run killed after making USER.L$T (up to the whole file) or
        USER.N$K: the next run removes them even where it marks nobody."""
        for mode in ("PROCESS", "RESTORE"):
            with self.subTest(mode=mode):
                bbs = fx.Bbs(os.path.join(self.root, mode), [fx.user(name="HERE", last_on="11/01/91")])
                old = bbs.read("USER.LST")
                if mode == "RESTORE":
                    with open(bbs.path("USER.BAK"), "wb") as f:
                        f.write(old)
                with open(bbs.path("USER.L$T"), "wb") as f:
                    f.write(old)
                with open(bbs.path("USER.N$K"), "wb") as f:  # killed after its rename
                    f.write(b"the file before that run")
                r = run_plain([mode], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertIn(b"USER.LST was left as it was.", r.stdout)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(bbs.read("USER.LST"), old)
                self.assertEqual(fx.listing(bbs.data),
                                 ["USER.BAK", "USER.LST"] if mode == "RESTORE" else ["USER.LST"])

    def test_a_stopped_shift_is_carried_on_by_the_next_run(self):
        """A run stopped between two steps of the shift (as a kill leaves
        it): USER.B$K, the old USER.LST, and a free name where the shift had
        got to. The next run, whatever its backup choice, completes the shift
        from there and loses no generation; without USER.B$K, a gap is the
        sysop's and stays."""
        for free_at in range(0, 7):
            with self.subTest(free_at=free_at):
                root = os.path.join(self.root, str(free_at))
                bbs = fx.Bbs(root, [fx.user(name="HERE", last_on="11/01/91")])
                old = b"the file before the stopped run"
                with open(bbs.path("USER.B$K"), "wb") as f:
                    f.write(old)
                # Generations above the free name have moved up already.
                for g, name in enumerate(GENERATIONS):
                    if g == free_at:
                        continue
                    with open(bbs.path(name), "wb") as f:
                        f.write(f"night {g if g < free_at else g - 1}".encode())
                r = run_plain(["PROCESS", "NOBACKUP"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertFalse(bbs.exists("USER.B$K"))
                self.assertEqual(bbs.read("USER.BAK"), old)
                for g in range(1, 7):
                    self.assertEqual(bbs.read(GENERATIONS[g]), f"night {g - 1}".encode(), g)
                # And with no USER.B$K left, a gap the sysop makes stays.
                os.remove(bbs.path("USER.BK3"))
                r = run_plain(["PROCESS", "NOBACKUP"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertFalse(bbs.exists("USER.BK3"))

    def test_backups_that_cannot_move_are_refused_before_the_pass(self):
        """A backup that is a directory, or of an account the leftover rule
        does not trust, stops a BACKUP run before anything is done (16);
        NOBACKUP does not move backups and is not stopped."""
        for name in ("USER.BAK", "USER.BK4"):
            with self.subTest(name=name):
                bbs = fx.Bbs(os.path.join(self.root, name), [fx.user(last_on="01/01/90")])
                os.makedirs(os.path.join(bbs.path(name), "inside"))
                before = bbs.read("USER.LST")
                r = run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 16, r.stdout + r.stderr)
                self.assertIn(b"C:\\BBS\\DATA\\" + name.encode() + b" is not a regular file; move it away",
                              r.stdout + r.stderr)
                self.assertEqual(bbs.read("USER.LST"), before)
                self.assertFalse(bbs.exists("USER.L$T"))
                # ALL: the one user is long gone, and nobody called since (the guard).
                r = run_plain(["PROCESS", "NOBACKUP", "ALL"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)


def trimmed_board(root):
    """A board trimmed once with BACKUP, then lived on: one user kept calls
    again, a new user signed up, and a trimmed user's record was edited by
    the sysop since (so it is no longer the trim's own change)."""
    users = [fx.user(name="GONE1", last_on="01/01/90", calls=2),
             fx.user(name="STAYS", last_on="11/01/91", calls=8),
             fx.user(name="GONE2", last_on="01/01/90", calls=5),
             fx.user(name="EDITED", last_on="01/01/90", calls=1)]
    bbs = fx.Bbs(root, users)
    pre_trim = bbs.read("USER.LST")
    r = run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN)
    assert r.status == 0, r.stdout + r.stderr
    records = fx.records_of(bbs.read("USER.LST"))
    assert [deleted(rec) for rec in records] == [False, True, False, True, True]
    records[2] = records[2][:2059] + (9).to_bytes(2, "little") + records[2][2061:]
    records[4] = records[4][:37] + fx.counted("Edited Since", 37) + records[4][74:]
    records.append(fx.user(name="NEWBIE", last_on="11/05/91"))
    bbs.write_user_file(b"".join(records))
    return bbs, pre_trim


class Restore(ScratchTest):

    def test_restore_puts_back_the_trimmed_users_and_nothing_else(self):
        bbs, pre_trim = trimmed_board(self.root)
        lived_on = bbs.read("USER.LST")
        bak = bbs.read("USER.BAK")
        r = run_plain(["RESTORE"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        after = fx.records_of(bbs.read("USER.LST"))
        before = fx.records_of(lived_on)
        self.assertEqual(len(after), 6)
        # The trimmed users are back, each record otherwise as the board left it.
        for n in (1, 3):
            self.assertFalse(deleted(after[n]))
            self.assertEqual(after[n][:406] + after[n][407:], before[n][:406] + before[n][407:])
        self.assertTrue(deleted(after[4]), "changed since the trim: not put back")
        self.assertEqual(after[2], before[2])  # the kept user's new calls stay
        self.assertEqual(after[5], before[5])  # so does the new user
        self.assertEqual(bbs.read("USER.RST"), lived_on)
        self.assertEqual(bbs.read("USER.BAK"), bak)
        self.assertEqual(bak, pre_trim)
        self.assertEqual(fx.listing(bbs.data), ["USER.BAK", "USER.LST", "USER.RST"])
        self.assertIn(b"   Users Restored this run   =    2", r.stdout)
        still = b"These users are inactive still: the next PROCESS deletes them again unless they " \
                b"call or are protected."
        self.assertIn(still, r.stdout)
        section = bbs.read("ROSTRIM.LOG", bbs.main).split(b"\r\nROSTRIM v1.50 ")[-1]
        self.assertTrue(section.startswith(b"RESTORE Mode Run on: Wed Nov 6, 1991 at 14:05 PM\r\n"))
        lines = section.split(b"\r\n")
        listed = [ln for ln in lines if ln.startswith(b"+)")]
        self.assertEqual(len(listed), 3)
        self.assertTrue(listed[0].startswith(b"+)     1  GONE1 "))
        self.assertTrue(listed[1].startswith(b"+)     3  GONE2 "))
        self.assertTrue(listed[2].startswith(b"+)     4  EDITED "))
        self.assertTrue(listed[2].endswith(b"  not put back: changed since the trim"))
        self.assertIn(b"   Users Restored this run   =    2", section)
        self.assertTrue(section.endswith(still + b"\r\n\r\n"))

    def test_the_preview_changes_nothing(self):
        bbs, _ = trimmed_board(self.root)
        before = bbs.snapshot()
        r = run_plain(["ESTIMATE", "RESTORE"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        est = os.path.join(bbs.main, "ROSTRIM.EST")
        listed = [ln for ln in bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n") if ln.startswith(b"+)")]
        self.assertEqual(len(listed), 3)
        self.assertIn(b"   Users to be Restored      =    2", r.stdout)
        after = bbs.snapshot()
        after.pop(est)
        self.assertEqual(after, before)

    def test_the_preview_after_a_stopped_shift_is_what_restore_does(self):
        """A BACKUP run killed just after its rename: USER.B$K holds the file
        before that night's trim, USER.BAK the one before the night
        before. The preview reads what RESTORE will have as USER.BAK once it
        has carried the shift on, says so, and lists exactly whom RESTORE
        then puts back."""
        first_night, second_night = faked("1991-07-01 14:05:00"), WHEN
        users = [fx.user(name=f"LONG{i}", last_on="01/01/89", calls=20) for i in range(1, 6)] + \
                [fx.user(name=f"SHORT{i}", last_on="06/01/91", calls=2) for i in range(6, 11)] + \
                [fx.user(name=f"STAYS{i}", last_on="06/30/91", calls=50) for i in range(11, 21)]
        bbs = fx.Bbs(self.root, users)
        self.assertEqual(run_plain(["PROCESS", "BACKUP"], bbs.main, env=first_night).status, 0)
        before_second = bbs.read("USER.LST")
        self.assertEqual(run_plain(["PROCESS", "NOBACKUP"], bbs.main, env=second_night).status, 0)
        with open(bbs.path("USER.B$K"), "wb") as f:
            f.write(before_second)

        def listed(report):
            return [int(ln[2:8]) for ln in report.split(b"\r\n") if ln.startswith(b"+)")]

        before = bbs.snapshot()
        r = run_plain(["ESTIMATE", "RESTORE"], bbs.main, env=second_night)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, b"A stopped run's backups will be moved up first; RESTORE does "
                         b"that before it puts anyone back.\n")
        preview = listed(bbs.read("ROSTRIM.EST", bbs.main))
        after = bbs.snapshot()
        after.pop(os.path.join(bbs.main, "ROSTRIM.EST"))
        self.assertEqual(after, before, "the preview changes nothing")
        r = run_plain(["RESTORE"], bbs.main, env=second_night)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        section = bbs.read("ROSTRIM.LOG", bbs.main).split(b"\r\nROSTRIM v1.50 ")[-1]
        self.assertEqual(listed(section), list(range(6, 11)))
        self.assertEqual(preview, listed(section))
        self.assertEqual(bbs.read("USER.BAK"), before_second)

    def test_restore_from_an_older_generation(self):
        """RESTORE BK1 reads USER.BK1: the trim of the night before last,
        whose users the last night's backup already shows as deleted."""
        users = [fx.user(name="OLD", last_on="01/01/90"), fx.user(name="HERE", last_on="11/01/91")]
        bbs = fx.Bbs(self.root, users)
        self.assertEqual(run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN).status, 0)
        records = fx.records_of(bbs.read("USER.LST"))
        records.append(fx.user(name="LATER", last_on="01/01/90"))
        bbs.write_user_file(b"".join(records))
        self.assertEqual(run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN).status, 0)
        # USER.BAK is the file before the second night (LATER not yet
        # marked), USER.BK1 the one before the first (OLD not yet marked).
        for backup, back in (("BAK", [b"3"]), ("BK1", [b"1"])):
            with self.subTest(backup=backup):
                r = run_plain(["ESTIMATE", "RESTORE", backup], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                listed = [ln[3:9].strip() for ln in bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n")
                          if ln.startswith(b"+)")]
                self.assertEqual(listed, back)
        lst = bbs.read("USER.LST")
        r = run_plain(["RESTORE", "BK1", "NOLOG"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        after = fx.records_of(bbs.read("USER.LST"))
        self.assertEqual([deleted(rec) for rec in after], [False, False, False, True])
        self.assertEqual(bbs.read("USER.RST"), lst)

    def test_refused_without_the_backup_or_with_another_boards(self):
        bbs, _ = trimmed_board(self.root)
        os.rename(bbs.path("USER.BAK"), bbs.path("KEEP"))
        before = bbs.snapshot()
        r = run_plain(["RESTORE"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertIn(b"Error opening C:\\BBS\\DATA\\USER.BAK - Reason: No such file or directory",
                      r.stdout + r.stderr)
        # Another board's file: the names at the numbers do not match, but
        # for the first.
        other = fx.records_of(bbs.read("KEEP"))
        other = other[:2] + [fx.user(name=f"STRANGER{i}", last_on="01/01/90") for i in range(2, len(other))]
        with open(bbs.path("USER.BAK"), "wb") as f:
            f.write(b"".join(other))
        before = bbs.snapshot()
        r = run_plain(["RESTORE", "NOLOG"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertIn(b"is not a backup of C:\\BBS\\DATA\\USER.LST", r.stdout + r.stderr)
        self.assertEqual(bbs.snapshot(), before)
        # A backup that is not whole records.
        with open(bbs.path("USER.BAK"), "ab") as f:
            f.write(b"tail")
        r = run_plain(["RESTORE", "NOLOG"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertIn(b"USER.BAK is not a whole number of 2089-byte records", r.stdout + r.stderr)

    def test_refused_where_the_backup_holds_no_user_of_the_board(self):
        """A backup with no user in common: nothing to compare, so nothing
        can be put back, whatever USER.LST has marked."""
        bbs, _ = trimmed_board(self.root)
        kept = fx.records_of(bbs.read("USER.BAK"))
        strangers = [kept[0]] + [fx.user(name=f"STRANGER{i}", last_on="01/01/90")
                                 for i in range(1, len(kept))]
        for case, backup in (("empty", b""), ("record 0 only", kept[0]),
                             ("every name different", b"".join(strangers))):
            with self.subTest(case=case):
                with open(bbs.path("USER.BAK"), "wb") as f:
                    f.write(backup)
                before = bbs.snapshot()
                for args in (["RESTORE", "NOLOG"], ["ESTIMATE", "RESTORE"]):
                    r = run_plain(args, bbs.main, env=WHEN)
                    self.assertEqual(r.status, 16, r.stdout + r.stderr)
                    self.assertEqual(r.stderr, b"C:\\BBS\\DATA\\USER.BAK holds no user of this board\n")
                    self.assertNotIn(b"Nobody to put back", r.stdout)
                est = os.path.join(bbs.main, "ROSTRIM.EST")  # the preview's own
                after = bbs.snapshot()
                after.pop(est)
                before.pop(est, None)
                self.assertEqual(after, before)

    def test_nothing_to_put_back_changes_nothing(self):
        bbs = fx.Bbs(self.root, [fx.user(name="HERE", last_on="11/01/91")])
        with open(bbs.path("USER.BAK"), "wb") as f:
            f.write(bbs.read("USER.LST"))
        before = bbs.snapshot()
        r = run_plain(["RESTORE", "NOLOG"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertIn(b"Nobody to put back: USER.LST was left as it was.", r.stdout)
        self.assertEqual(bbs.snapshot(), before)

    def test_refused_while_the_board_holds_the_file(self):
        bbs, _ = trimmed_board(self.root)
        before = bbs.read("USER.LST")
        with open(bbs.path("USER.LST"), "ab") as held:
            holder = subprocess.Popen(["sleep", "30"], stdout=held)
        try:
            r = run_plain(["RESTORE", "NOLOG"], bbs.main, env=WHEN)
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertIn(b"is open for writing by sleep", r.stdout + r.stderr)
        self.assertEqual(bbs.read("USER.LST"), before)
        self.assertFalse(bbs.exists("USER.RST"))


class CommandLine(ScratchTest):

    def test_restore_keywords(self):
        bbs = fx.Bbs(self.root, [fx.user(name="HERE", last_on="11/01/91")])
        for args, line in (
                (["RESTORE", "PROCESS"], b"ERROR! RESTORE cannot be used with PROCESS."),
                (["restore", "backup"], b"ERROR! RESTORE cannot be used with BACKUP."),
                (["NOBACKUP", "RESTORE"], b"ERROR! RESTORE cannot be used with NOBACKUP."),
                (["ESTIMATE", "BK2"], b"ERROR! BK2 goes with RESTORE."),
                (["RESTORE", "BK1", "BK2"], b"ERROR! Both BK1 and BK2 specified."),
                (["RESTORE", "BK7"], b"ERROR! Invalid Parameter: BK7")):
            with self.subTest(args=args):
                r = run_plain(args, bbs.main, env=WHEN)
                self.assertEqual(r.status, 4)
                self.assertIn(line, r.stdout + r.stderr)

    def test_every_form_of_the_synopsis_is_accepted(self):
        """[ESTIMATE] RESTORE [BAK|BK1..BK6] [LOG|NOLOG]: the backup named is
        not counted among the three, as the rules and ALL are not."""
        bbs, _ = trimmed_board(self.root)
        shutil.copy(bbs.path("USER.BAK"), bbs.path("USER.BK2"))  # as an older night's
        for args in (["ESTIMATE", "RESTORE", "BK2", "NOLOG"], ["estimate", "restore", "bak", "log"],
                     ["ESTIMATE", "RESTORE", "Bk2", "LOG"]):
            with self.subTest(args=args):
                r = run_plain(args, bbs.main, env=WHEN)
                self.assertEqual((r.status, r.stderr), (0, b""), r.stdout)
                est = bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n")
                self.assertEqual(len([ln for ln in est if ln.startswith(b"+)")]), 3)
        r = run_plain(["RESTORE", "BK2", "NOLOG"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertIn(b"   Users Restored this run   =    2", r.stdout)
        # Four counted parameters are still more than three.
        r = run_plain(["ESTIMATE", "RESTORE", "LOG", "NOLOG", "BAK"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 4)
        self.assertNotIn(b"ERROR!", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
