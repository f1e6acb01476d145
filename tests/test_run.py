"""Whole runs on scratch BBS directories: what each mode reads, writes and
leaves behind, and the report file byte for byte."""

import os
import unittest

import bbsfixture as fx
from term import YELLOW, ScratchTest, ScreenAssertions, faked, run_plain, run_tty

R = fx.RECORD


def example_users():
    """Part of a 40-record user file: users 5, 12 and 17 eligible on
    6 November 1991, one user protected, two already deleted."""
    users = []
    for n in range(1, 40):
        users.append(fx.user(name=f"USER {n}", real=f"Real {n}", last_on="11/01/91", calls=50))
    users[5 - 1] = fx.user("GRAY FOX", "Alex Sample", "03/15/90", 12)
    users[12 - 1] = fx.user("NIGHT OWL", "Jo Example", "07/01/91", 2)
    users[17 - 1] = fx.user("NEWBIE", "Chris Tester", "10/01/91", 1)
    users[20 - 1] = fx.user("SYSOP", "Sam Operator", "01/01/85", 1, protected=True)
    users[30 - 1] = fx.user("GONE ONE", "Dana Left", "01/01/85", 1, deleted=True)
    users[31 - 1] = fx.user("GONE TWO", "Lee Left", "01/01/85", 1, deleted=True)
    return users


EXAMPLE_ESTIMATE = (
    "\r\n"
    "ROSTRIM v1.50 ESTIMATE Mode Run on: Wed Nov 6, 1991 at 14:05 PM\r\n"
    "\r\n"
    "R# User#  UserName             RealName              LastOn  #Times #Days\r\n"
    "-- -----  --------             --------              -------- ----- -----\r\n"
    "3)     5  GRAY FOX             Alex Sample           03/15/90   12    601\r\n"
    "2)    12  NIGHT OWL            Jo Example            07/01/91    2    128\r\n"
    "1)    17  NEWBIE               Chris Tester          10/01/91    1     36\r\n"
    "\r\n"
    "Processing Totals:\r\n"
    "   Protection from Deletion  =    1\r\n"
    "   Locked Out Users          =    0\r\n"
    "   Already Deleted Users     =    2\r\n"
    "   Users Eligible for Delete =    3 (7.7%)\r\n"
    "   Total Users processed     =   39\r\n"
    "\r\n").encode()

EXAMPLE_TIME = faked("1991-11-06 14:05:00")


class Estimate(ScratchTest):

    def test_example_estimate_file_byte_for_byte(self):
        bbs = fx.Bbs(self.root, example_users())
        r = run_plain(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(bbs.read("ROSTRIM.EST", bbs.main), EXAMPLE_ESTIMATE)

    def test_estimate_changes_nothing_and_starts_its_file_afresh(self):
        bbs = fx.Bbs(self.root, example_users())
        with open(bbs.path("USER.BAK"), "wb") as f:
            f.write(b"earlier backup")
        with open(os.path.join(bbs.main, "ROSTRIM.EST"), "wb") as f:
            f.write(b"an earlier estimate")
        with open(os.path.join(bbs.main, "ROSTRIM.LOG"), "wb") as f:
            f.write(b"the log")
        before = bbs.snapshot()
        for args in (["ESTIMATE"], ["ESTIMATE", "NOLOG"], ["ESTIMATE", "BACKUP"]):
            with self.subTest(args=args):
                r = run_plain(args, bbs.main, env=EXAMPLE_TIME)
                self.assertEqual(r.status, 0)
                after = bbs.snapshot()
                est = after.pop(os.path.join(bbs.main, "ROSTRIM.EST"))
                self.assertEqual(est, EXAMPLE_ESTIMATE)
                before.pop(os.path.join(bbs.main, "ROSTRIM.EST"), None)
                self.assertEqual(after, before)
                self.assertFalse(bbs.exists("USER.L$T"))

    def test_date_text_forms(self):
        cases = [
            ("1991-11-06 00:30:00", "Wed Nov 6, 1991 at 00:30 AM"),
            ("1991-11-06 12:00:00", "Wed Nov 6, 1991 at 12:00 PM"),
            ("1991-11-06 23:59:00", "Wed Nov 6, 1991 at 23:59 PM"),
            ("1991-11-01 09:15:00", "Fri Nov 1, 1991 at 09:15 AM"),
            ("2041-02-28 11:59:00", "Thu Feb 28, 2041 at 11:59 AM"),
        ]
        bbs = fx.Bbs(self.root, [fx.user()])
        for when, text in cases:
            with self.subTest(when=when):
                r = run_plain(["ESTIMATE"], bbs.main, env=faked(when))
                self.assertEqual(r.status, 0)
                lines = bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n")
                self.assertEqual(lines[1].decode(), "ROSTRIM v1.50 ESTIMATE Mode Run on: " + text)

    def test_percentages_round_half_to_even(self):
        cases = [(400, 49, "12.2"), (16, 3, "18.8"), (5, 0, "0.0"), (4, 4, "100.0"),
                 (39, 3, "7.7")]
        for users, eligible, shown in cases:
            with self.subTest(users=users, eligible=eligible):
                bbs = fx.Bbs(os.path.join(self.root, f"{users}-{eligible}"),
                             [fx.user(last_on="01/01/90" if n < eligible else "11/01/91")
                              for n in range(users)])
                r = run_plain(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
                line = f"   Users Eligible for Delete = {eligible:4d} ({shown}%)"
                self.assertIn(line.encode() + b"\n", r.stdout)
                self.assertIn(line.encode() + b"\r\n", bbs.read("ROSTRIM.EST", bbs.main))

    def test_names_in_detail_lines(self):
        users = [
            fx.user("A USER NAME OF 36 CHARACTERS LONG...", "Short", "01/01/90", 5),
            fx.user("LINE\nFEED", "^4Colour ^2Coded", "01/01/90", 5),
            fx.user("\x82\xB0 HIGH", "Never Called", "Never.", 0),
        ]
        bbs = fx.Bbs(self.root, users)
        r = run_plain(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0)
        est = bbs.read("ROSTRIM.EST", bbs.main)
        self.assertIn(b"3)     1  A USER NAME OF 36 CH Short                 01/01/90    5    674\r\n",
                      est)
        self.assertIn(b"3)     2  LINE\r\nFEED            Colour Coded          01/01/90    5    674\r\n",
                      est)
        self.assertIn(b"3)     3  \x82\xB0 HIGH              Never Called          01/01/88    0   1405\r\n",
                      est)


class Process(ScratchTest):

    def test_marks_only_the_deleted_bit_of_eligible_users(self):
        users = [
            fx.user("OLD", last_on="01/01/90", calls=50, flags=0x04, filler=0x5A),
            fx.user("RECENT", last_on="11/01/91", calls=50, filler=0x5A),
            fx.user("SHIELDED", last_on="01/01/80", calls=1, protected=True, locked=True,
                    deleted=True, flags=0xF0, protect_byte=0x11),
        ]
        record0 = fx.user("", "", "01/01/80", 0, locked=True, flags=0xF0)  # looks eligible
        bbs = fx.Bbs(self.root, users, record0=record0)
        old = bbs.read("USER.LST")
        r = run_plain(["PROCESS"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0, r.stderr)
        new = bbs.read("USER.LST")
        self.assertEqual(len(new), len(old))
        want = bytearray(old)
        want[R + 406] = 0x06  # user 1: 0x04 gains the deleted bit, nothing else changes
        self.assertEqual(new, bytes(want))
        self.assertFalse(bbs.exists("USER.L$T"))
        self.assertFalse(bbs.exists("USER.BAK"))
        self.assertIn(b"Users Deleted in this run =    1 (33.3%)", r.stdout)

    def test_a_file_of_part_records_is_read_but_never_replaced(self):
        """Another BBS version's layout, or a half-written record: ESTIMATE
        warns and lists the whole records; PROCESS changes nothing."""
        users = [fx.user(last_on="11/01/91"), fx.user(last_on="11/02/91")]
        bbs = fx.Bbs(self.root, users, tail=b"\xEE" * 100)
        old = bbs.read("USER.LST")
        warning = (b"C:\\BBS\\DATA\\USER.LST is not a whole number of 2089-byte records (100 bytes "
                   b"left over); it may be from another BBS version, or damaged")
        r = run_plain(["ESTIMATE"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, warning + b"\n")
        self.assertIn(f"Using C:\\BBS\\DATA\\USER.LST  {3 * R + 100} Bytes  2 Users".encode(),
                      r.stdout)
        self.assertIn(b"Total Users Processed     =    2", r.stdout)
        self.assertNotIn(b"whole number", bbs.read("ROSTRIM.EST", bbs.main))

        r = run_plain(["PROCESS", "BACKUP"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 16, r.stdout)
        self.assertEqual(r.stderr, warning + b"\n")
        self.assertEqual(bbs.read("USER.LST"), old)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        log = bbs.read("ROSTRIM.LOG", bbs.main)
        self.assertTrue(log.endswith(b"\r\n" + warning + b"\r\n"
                                     b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted\r\n\r\n"),
                        log)

        # Fifty records of another layout, and a piece shorter than one record.
        for data in (bytes(range(250)) * 200, fx.record_zero()[:100]):
            with self.subTest(size=len(data)):
                bbs.write_user_file(data)
                r = run_plain(["PROCESS", "NOLOG"], bbs.main, env=EXAMPLE_TIME)
                self.assertEqual(r.status, 16)
                self.assertIn(f"({len(data) % R} bytes left over)".encode(), r.stderr)
                self.assertEqual(bbs.read("USER.LST"), data)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])

    def test_small_user_files(self):
        cases = [
            (b"", "0 Users", "0"),
            (fx.record_zero(), "0 Users", "0"),
        ]
        for data, users, processed in cases:
            with self.subTest(size=len(data)):
                bbs = fx.Bbs(os.path.join(self.root, str(len(data))), write_users=False)
                bbs.write_user_file(data)
                r = run_plain(["PROCESS", "NOLOG"], bbs.main)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertIn(f"Bytes  {users}".encode(), r.stdout)
                self.assertIn(f"Total Users Processed     =    {processed}\n".encode(), r.stdout)
                self.assertIn(b"(0.0%)", r.stdout)
                self.assertEqual(bbs.read("USER.LST"), data)
                self.assertFalse(os.path.exists(os.path.join(bbs.main, "ROSTRIM.LOG")))

    def test_nobackup_keeps_an_earlier_backup_and_a_stale_new_file_is_replaced(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        with open(bbs.path("USER.BAK"), "wb") as f:
            f.write(b"earlier backup")
        with open(bbs.path("USER.L$T"), "wb") as f:
            f.write(b"stale" * 10000)
        # ALL: the one user is long gone, and nobody called since (the guard).
        r = run_plain(["PROCESS", "NOBACKUP", "ALL"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0)
        self.assertEqual(bbs.read("USER.BAK"), b"earlier backup")
        self.assertEqual(len(bbs.read("USER.LST")), 2 * R)
        self.assertEqual(bbs.read("USER.LST")[R + 406], 0x02)
        self.assertFalse(bbs.exists("USER.L$T"))

    def test_log_gains_a_section_per_run_and_nolog_writes_none(self):
        bbs = fx.Bbs(self.root, example_users())
        for _ in range(2):
            self.assertEqual(run_plain(["PROCESS"], bbs.main, env=EXAMPLE_TIME).status, 0)
        log = bbs.read("ROSTRIM.LOG", bbs.main)
        first = EXAMPLE_ESTIMATE.replace(b"ESTIMATE", b"PROCESS").replace(
            b"Users Eligible for Delete", b"Users Deleted in this run")
        # The second run finds the three already deleted.
        second = (first.split(b"-----\r\n3)")[0] + b"-----\r\n\r\n" +
                  b"Processing Totals:" + first.split(b"Processing Totals:")[1])
        second = second.replace(b"Deleted Users     =    2", b"Deleted Users     =    5").replace(
            b"this run =    3 (7.7%)", b"this run =    0 (0.0%)")
        # ... and says that it left USER.LST as it was.
        second = second[:-2] + b"Nobody to delete: USER.LST was left as it was.\r\n\r\n"
        self.assertEqual(log, first + second)

        os.remove(os.path.join(bbs.main, "ROSTRIM.LOG"))
        r = run_plain(["PROCESS", "NOLOG"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0)
        self.assertEqual(fx.listing(bbs.main), ["DATA", "STATUS.DAT"])

    def test_backup_on_the_first_run_and_after(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        first = bbs.read("USER.LST")
        # ALL: the one user is long gone, and nobody called since (the guard).
        self.assertEqual(run_plain(["PROCESS", "BACKUP", "ALL"], bbs.main, env=EXAMPLE_TIME).status,
                         0)
        self.assertEqual(bbs.read("USER.BAK"), first)
        second = bbs.read("USER.LST")
        self.assertNotEqual(second, first)
        # A quiet night after the trim: nobody to mark, so nothing is
        # replaced, and USER.BAK stays the only copy from before the trim.
        inode = os.stat(bbs.path("USER.LST")).st_ino
        r = run_plain(["PROCESS", "BACKUP"], bbs.main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0)
        self.assertIn(b"Nobody to delete: USER.LST was left as it was.", r.stdout)
        self.assertEqual(bbs.read("USER.BAK"), first)
        self.assertEqual(bbs.read("USER.LST"), second)
        self.assertEqual(os.stat(bbs.path("USER.LST")).st_ino, inode)
        self.assertFalse(bbs.exists("USER.L$T") or bbs.exists("USER.BK1"))

    def test_keeps_permission_bits_and_owner(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        os.chmod(bbs.path("USER.LST"), 0o640)
        if os.geteuid() == 0:
            os.chown(bbs.path("USER.LST"), 4321, 4322)
        # ALL: the one user is long gone, and nobody called since (the guard).
        self.assertEqual(run_plain(["PROCESS", "ALL"], bbs.main, env=EXAMPLE_TIME).status, 0)
        st = os.stat(bbs.path("USER.LST"))
        self.assertEqual(st.st_mode & 0o7777, 0o640)
        if os.geteuid() == 0:
            self.assertEqual((st.st_uid, st.st_gid), (4321, 4322))


class DosNames(ScratchTest):

    def test_emulator_drive_with_other_letter_case(self):
        # The host directories are spelt in lower case, as a Linux copy often is.
        root = os.path.join(self.root, "dosc")
        bbs = fx.Bbs(root, [fx.user(last_on="01/01/90")])
        os.rename(bbs.data, os.path.join(bbs.main, "data"))
        os.rename(os.path.join(bbs.main, "data", "USER.LST"),
                  os.path.join(bbs.main, "data", "user.lst"))
        os.rename(bbs.main, os.path.join(root, "bbs"))
        main = os.path.join(root, "bbs")
        # ALL: the one user is long gone, and nobody called since (the guard).
        r = run_plain(["PROCESS", "BACKUP", "ALL"], main, env=EXAMPLE_TIME)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(fx.listing(os.path.join(main, "data")), ["USER.BAK", "user.lst"])

    def test_drive_variable(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "STATUS.DAT"), "wb") as f:
            f.write(fx.status_dat("D:\\BBS\\DATA\\"))
        r = run_plain(["ESTIMATE"], elsewhere, env={"ROSTRIM_DRIVE_D": self.root})
        self.assertEqual(r.status, 0, r.stdout)
        self.assertIn(b"Users Eligible for Delete =    1", r.stdout)

    def listed(self, main, env=None):
        r = run_plain(["ESTIMATE"], main, env=env)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        with open(os.path.join(main, "ROSTRIM.EST"), "rb") as f:
            est = f.read().split(b"\r\n")
        return [line[10:30].rstrip() for line in est[5:] if line[1:2] == b")"]

    def write_status(self, main, data_path):
        with open(os.path.join(main, "STATUS.DAT"), "wb") as f:
            f.write(fx.status_dat(data_path))

    def test_dos_names_take_slashes_and_never_climb_above_the_drive(self):
        """Forward slashes separate as backslashes do, and ".." at a drive's
        root stays there, as in DOS."""
        drive_c = os.path.join(self.root, "c")
        bbs = fx.Bbs(drive_c, [fx.user("IN DATA", last_on="01/01/90")])
        # A folder of that name beside the drive's, and one inside it.
        for where, name in ((os.path.join(self.root, "OUTSIDE"), "BESIDE THE DRIVE"),
                            (os.path.join(drive_c, "DATA"), "UNDER THE ROOT"),
                            (os.path.join(drive_c, "OUTSIDE"), "INSIDE THE DRIVE")):
            os.makedirs(where)
            with open(os.path.join(where, "USER.LST"), "wb") as f:
                f.write(fx.record_zero() + fx.user(name, last_on="01/01/90"))
        drive = {"ROSTRIM_DRIVE_C": drive_c}
        cases = [
            ("C:/BBS/DATA/", None, b"IN DATA"),
            ("C:\\BBS/DATA\\", None, b"IN DATA"),
            ("C:\\..\\OUTSIDE\\", drive, b"INSIDE THE DRIVE"),
            ("C:\\..\\..\\..\\BBS\\.\\DATA\\", drive, b"IN DATA"),
            ("\\..\\OUTSIDE\\", drive, b"INSIDE THE DRIVE"),
            # Through the search of the folders above: C:\DATA\ from the main
            # directory is its own DATA, and so is this.
            ("C:\\BBS\\..\\DATA\\", None, b"IN DATA"),
            ("C:\\DATA\\", None, b"IN DATA"),
            # DOS drops a name's closing dots.
            ("C:\\BBS\\DATA.\\", None, b"IN DATA"),
            # Without a leading separator ".." stops at the main directory,
            # which lies under the drive's root.
            ("C:..\\..\\DATA\\", drive, b"IN DATA"),
        ]
        for data_path, env, user in cases:
            with self.subTest(data_path=data_path, env=env):
                self.write_status(bbs.main, data_path)
                self.assertEqual(self.listed(bbs.main, env), [user])

    def test_a_missing_user_file_says_where_it_was_looked_for(self):
        main = os.path.join(self.root, "B\u00e4rbel", "BBS")
        os.makedirs(main)
        self.write_status(main, "C:\\NOPE\\DATA\\")
        searched = (f"Looked for \\NOPE\\DATA\\USER.LST under {main} and each folder above it; "
                    "set ROSTRIM_DRIVE_C to the folder that stands for C:")
        r = run_plain(["ESTIMATE"], main)
        self.assertEqual(r.status, 16)
        self.assertEqual(r.stderr.decode(), "Error opening C:\\NOPE\\DATA\\USER.LST - Reason: "
                         f"No such file or directory\n{searched}\n")
        with open(os.path.join(main, "ROSTRIM.EST"), "rb") as f:
            self.assertNotIn(b"Looked", f.read())

        r = run_plain(["ESTIMATE"], main, env={"ROSTRIM_DRIVE_C": self.root})
        self.assertIn(f"\nLooked for {self.root}/NOPE/DATA/USER.LST\n".encode(), r.stderr)

        r = run_tty(["ESTIMATE"], main)
        row = next(i for i, line in enumerate(r.lines()) if line.startswith("Looked for"))
        self.assertEqual("".join(r.lines()[row:row + 2]), searched)  # 80 columns wide
        self.assertEqual(r.row_colours(row), {YELLOW})

        # A Linux path names itself already.
        self.write_status(main, self.root + "/nope/")
        r = run_plain(["ESTIMATE"], main)
        self.assertNotIn(b"Looked", r.stderr)


class Zone(ScratchTest, ScreenAssertions):

    def test_a_zone_it_cannot_read_is_named_under_the_banner(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        for tz, warned in (("Europe/Berlin", True), ("", True), ("EST5EDT,M3.2.0", True),
                           ("EST5EDT", False), ("MEZ-1MES", False), (None, False)):
            with self.subTest(tz=tz):
                r = run_tty(["ESTIMATE"], bbs.main, env={"TZ": tz})
                self.assertEqual(r.status, 0)
                warning = f"TZ={tz} is not of the form EST5EDT; the run uses EST5EDT"
                if warned:
                    self.assert_row(r, 3, [(warning, YELLOW)])
                else:
                    self.assertNotIn("TZ=", r.text())
                self.assertNotIn(b"TZ=", bbs.read("ROSTRIM.EST", bbs.main))
        r = run_tty([], bbs.main, env={"TZ": "Europe/Berlin"})
        self.assertNotIn("TZ=", r.text(), "not with the usage screen")


if __name__ == "__main__":
    unittest.main()
