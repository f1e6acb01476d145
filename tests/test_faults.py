"""Real faults: a full disk, a file-size limit, failing reads, syncs, links
and renames injected with strace, and the process killed at every
file-system call of the swap. After each one USER.LST must be there and
whole, the old file or the new, and nothing the run made may be left but
what the next run puts right."""

import os
import re
import subprocess
import unittest

import bbsfixture as fx
from term import STRACE, ScratchTest, faked, finish_plain, limited, run_plain, start_plain, \
    strace_usable, wait_for

R = fx.RECORD
TRACED = "read,write,openat,close,fsync,fdatasync,unlink,unlinkat,link,linkat,rename,renameat," \
         "renameat2,fchmod,fchown,mkdir"
CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")
WHEN = faked("1991-11-06 14:05:00")


def only_paths(paths):
    """strace options that see only calls on these paths. Calls on anything
    else (the scans of /proc, whose count changes with the processes
    running) are then neither shown nor counted by an injection's when=."""
    return [a for p in paths for a in ("-P", p)]


def trace(args, cwd, env=None, paths=(), faults=()):
    """The program's system calls, as (name, args, result) in order."""
    log = os.path.join(cwd, "..", "strace.log")
    extra = [a for f in faults for a in ("-e", "inject=" + f)]
    run_plain(args, cwd, env=env, prefix=[STRACE, "-o", log, "-e", "trace=" + TRACED] +
              only_paths(paths) + extra)
    calls = []
    with open(log, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if m:
                calls.append((m.group(1), m.group(2), int(m.group(3))))
    os.remove(log)
    return calls


def invocation(calls, i):
    """How many calls of the same name there were up to calls[i], from 1."""
    return sum(1 for name, _, _ in calls[:i + 1] if name == calls[i][0])


def fd_opened(calls, name):
    """The descriptor the file was opened on for reading or writing: not one
    of the walk's O_PATH looks at the name."""
    for n, args, result in calls:
        if n == "openat" and f'{name}"' in args and "O_PATH" not in args and result >= 0:
            return result
    raise AssertionError(f"{name} never opened")


def inject(*faults, paths=()):
    names = ",".join(f.split(":")[0] for f in faults)
    return [STRACE, "-o", "/dev/null", "-e", "trace=" + names] + only_paths(paths) + \
        [a for f in faults for a in ("-e", "inject=" + f)]


@unittest.skipUnless(strace_usable(), "strace cannot trace here: injected faults skipped")
class InjectedFaults(ScratchTest):

    def make(self, records=200, earlier_backup=False):
        # Two of every three users long gone: the PROCESS runs that go past
        # the first pass carry ALL, which the guard against a wrong clock
        # would refuse otherwise (the traced run too, to make the same calls).
        users = [fx.user(name=f"U{i}", last_on="01/01/90" if i % 3 else "11/01/91")
                 for i in range(1, records)]
        self.bbs = fx.Bbs(self.root, users)
        self.old = self.bbs.read("USER.LST")
        self.earlier = None
        if earlier_backup:
            self.earlier = b"an earlier run's backup"
            with open(self.bbs.path("USER.BAK"), "wb") as f:
                f.write(self.earlier)
        self.start = self.bbs.snapshot()
        self.names = ["USER.LST", "USER.L$T", "USER.BAK", "USER.B$K", "USER.B$C"]
        self.paths = [self.bbs.path(n) for n in self.names] + [self.bbs.data]

    def reset(self):
        """Back to the files as made, so that every run makes the same calls."""
        for d in (self.bbs.main, self.bbs.data):
            for n in os.listdir(d):
                p = os.path.join(d, n)
                if os.path.isfile(p) or os.path.islink(p):
                    os.remove(p)
        for p, data in self.start.items():
            with open(p, "wb") as f:
                f.write(data)

    def traced(self, args, faults=()):
        self.reset()
        calls = trace(args, self.bbs.main, env=WHEN, paths=self.paths, faults=faults)
        self.result = self.bbs.read("USER.LST")
        self.reset()
        return calls

    def data_files(self):
        return fx.listing(self.bbs.data)

    def assert_user_file_untouched(self):
        """USER.LST as it was, one name for it, the earlier backup kept and
        nothing else the run made."""
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(os.stat(self.bbs.path("USER.LST")).st_nlink, 1)
        if self.earlier is None:
            self.assertEqual(self.data_files(), ["USER.LST"])
        else:
            self.assertEqual(self.data_files(), ["USER.BAK", "USER.LST"])
            self.assertEqual(self.bbs.read("USER.BAK"), self.earlier)

    def assert_not_replaced(self, r, failure):
        """The failure line whole on standard error and as the log's closing
        lines, with the words that say no user was deleted."""
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertIn(failure + b"\n", r.stderr)
        self.assertNotIn(b"Processing Totals", r.stdout)
        self.assertEqual(fx.last_lines(self.bbs.read("ROSTRIM.LOG", self.bbs.main), 2),
                         [failure, b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted"])
        self.assert_user_file_untouched()

    def test_read_error_in_the_middle_of_the_user_file(self):
        self.make(600)
        calls = self.traced(["PROCESS", "BACKUP"])
        fd = fd_opened(calls, "USER.LST")
        reads = [i for i, (n, a, _) in enumerate(calls) if n == "read" and a.startswith(f"{fd},")]
        self.assertGreater(len(reads), 4, "the file spans several reads")
        when = invocation(calls, reads[3])
        r = run_plain(["PROCESS", "BACKUP"], self.bbs.main, env=WHEN,
                      prefix=inject(f"read:error=EIO:when={when}", paths=self.paths))
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        failure = b"Read error on C:\\BBS\\DATA\\USER.LST - Reason: Input/output error"
        self.assertIn(failure + b"\n", r.stderr)
        self.assertEqual(fx.last_lines(self.bbs.read("ROSTRIM.LOG", self.bbs.main), 2),
                         [failure, b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted"])
        self.assert_user_file_untouched()

    def test_failing_sync_or_close_of_the_new_file(self):
        self.make(20)
        calls = self.traced(["PROCESS", "BACKUP", "ALL"])
        fd = fd_opened(calls, "USER.L$T")
        sync = next(i for i, (n, a, _) in enumerate(calls) if n == "fsync" and a == str(fd))
        close = next(i for i, (n, a, _) in enumerate(calls)
                     if n == "close" and a == str(fd) and i > sync)
        for fault in (f"fsync:error=EIO:when={invocation(calls, sync)}",
                      f"fsync:error=ENOSPC:when={invocation(calls, sync)}",
                      f"close:error=EIO:when={invocation(calls, close)}"):
            with self.subTest(fault=fault):
                self.reset()
                r = run_plain(["PROCESS", "BACKUP", "ALL"], self.bbs.main, env=WHEN,
                              prefix=inject(fault, paths=self.paths))
                reason = "No space left on device" if "ENOSPC" in fault else "Input/output error"
                self.assert_not_replaced(
                    r, f"Write error on C:\\BBS\\DATA\\USER.L$T - Reason: {reason}".encode())

    def test_failing_steps_of_the_swap(self):
        """Each step of the swap failing in turn, with an earlier backup in
        place: before the new file is in place, nothing changes; after it,
        the run stands and the old file is kept under the temporary name."""
        lt, bk = b"C:\\BBS\\DATA\\USER.L$T", b"C:\\BBS\\DATA\\USER.B$K"
        eio, eacces = b" - Reason: Input/output error", b" - Reason: Permission denied"
        self.make(20, earlier_backup=True)
        for backup, faults, failure in (
                ("BACKUP", ["linkat:error=EIO"], b"Error creating " + bk + eio),
                ("BACKUP", ["renameat:error=EACCES:when=1"], b"Error renaming " + lt + eacces),
                # After the new file is in place: the shift of the backups
                # (USER.BAK to USER.BK1), then USER.B$K to USER.BAK.
                ("BACKUP", ["renameat:error=EIO:when=2"], None),
                ("BACKUP", ["renameat:error=EIO:when=3"], None),
                # No hard links: the backup is a copy, renamed once whole.
                ("BACKUP", ["linkat:error=EPERM", "renameat:error=EIO:when=1"],
                 b"Error creating " + bk + eio),
                ("BACKUP", ["linkat:error=EPERM", "renameat:error=EIO:when=2"],
                 b"Error renaming " + lt + eio),
                ("NOBACKUP", ["renameat:error=EIO:when=1"], b"Error renaming " + lt + eio)):
            with self.subTest(backup=backup, faults=faults):
                self.reset()
                r = run_plain(["PROCESS", backup, "ALL"], self.bbs.main, env=WHEN,
                              prefix=inject(*faults, paths=self.paths))
                if failure:
                    self.assert_not_replaced(r, failure)
                    continue
                # A rename after the swap failed: the old file is kept as
                # USER.B$K. The message names the file whose rename failed:
                # USER.BAK on its way up, or USER.B$K.
                shifted = "when=3" in faults[0]
                moving = bk if shifted else b"C:\\BBS\\DATA\\USER.BAK"
                self.assertEqual(r.status, 20, r.stdout + r.stderr)
                self.assertIn(b"Processing Totals", r.stdout)
                self.assertIn(b"Error renaming " + moving + eio + b"\n", r.stderr)
                self.assertIn(b"The old user file is kept as " + bk, r.stderr)
                # The log tells it too, under the totals, in the section.
                log = self.bbs.read("ROSTRIM.LOG", self.bbs.main)
                self.assertIn(b"Users Deleted in this run =   13", log)
                self.assertTrue(log.endswith(
                    b"   Total Users processed     =   19\r\n"
                    b"Error renaming " + moving + eio + b"\r\n"
                    b"The old user file is kept as " + bk + b"\r\n\r\n"), log[-200:])
                earlier_as = "USER.BK1" if shifted else "USER.BAK"
                self.assertEqual(self.data_files(), sorted(["USER.B$K", earlier_as, "USER.LST"]))
                self.assertEqual(self.bbs.read("USER.B$K"), self.old)
                self.assertEqual(self.bbs.read(earlier_as), self.earlier)
                self.assertEqual(os.stat(self.bbs.path("USER.LST")).st_nlink, 1)
                new = self.bbs.read("USER.LST")
                # The next run completes the shift and keeps that file as the
                # newest backup first, whatever its own backup choice.
                r = run_plain(["PROCESS", "NOBACKUP", "ALL"], self.bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertEqual(r.stderr, bk + b" was left by a stopped run; it is now "
                                 b"C:\\BBS\\DATA\\USER.BAK\n")
                self.assertEqual(self.data_files(), ["USER.BAK", "USER.BK1", "USER.LST"])
                self.assertEqual(self.bbs.read("USER.BAK"), self.old)
                self.assertEqual(self.bbs.read("USER.BK1"), self.earlier)
                self.assertEqual(self.bbs.read("USER.LST"), new)

    def test_failing_sync_of_the_directory_after_the_swap(self):
        """The swap has happened: a warning, not a failure; a file system that
        cannot sync a directory at all says nothing."""
        self.make(20)
        for error, warned in (("EIO", True), ("EINVAL", False)):
            with self.subTest(error=error):
                self.reset()
                r = run_plain(["PROCESS", "ALL"], self.bbs.main, env=WHEN,
                              prefix=inject(f"fsync:error={error}", paths=[self.bbs.data]))
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                warning = (b"Cannot sync C:\\BBS\\DATA\\ - Reason: Input/output error; "
                           b"the new user file is in place\n")
                self.assertEqual(r.stderr, warning if warned else b"")
                self.assertNotIn(b"Cannot sync", r.stdout)
                self.assertNotEqual(self.bbs.read("USER.LST"), self.old)

    def test_backup_is_a_synced_copy_where_there_are_no_hard_links(self):
        self.make(20)
        r = run_plain(["PROCESS", "BACKUP", "ALL"], self.bbs.main, env=WHEN,
                      prefix=inject("linkat:error=EPERM"))
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        self.assertNotEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(self.data_files(), ["USER.BAK", "USER.LST"])

    def test_killed_at_every_call_of_the_swap(self):
        """A kill at each call after the last write of the new file, in each
        backup order; then the next run, which must leave only USER.LST
        trimmed and USER.BAK, the old file where one was kept."""
        self.make(20, earlier_backup=True)
        for backup, faults in (("BACKUP", []), ("NOBACKUP", []),
                               ("BACKUP", ["linkat:error=EPERM"])):
            calls = self.traced(["PROCESS", backup, "ALL"], faults=faults)
            new = self.result
            self.assertNotEqual(new, self.old)
            fd = fd_opened(calls, "USER.L$T")
            last_write = max(i for i, (n, a, _) in enumerate(calls)
                             if n == "write" and a.startswith(f"{fd},"))
            finishing = [i for i in range(last_write + 1, len(calls))
                         if calls[i][0] not in ("write", "read")]
            self.assertGreaterEqual(len(finishing), 5)
            for i in finishing:
                name, when = calls[i][0], invocation(calls, i)
                with self.subTest(backup=backup, faults=faults, call=f"{name}#{when}"):
                    self.reset()
                    r = run_plain(["PROCESS", backup, "ALL"], self.bbs.main, env=WHEN,
                                  prefix=inject(*faults, f"{name}:signal=KILL:when={when}",
                                                paths=self.paths))
                    self.assertNotEqual(r.status, 0)
                    self.assertIn(self.bbs.read("USER.LST"), (self.old, new))
                    left = self.data_files()
                    # Which old file the next run must keep as USER.BAK: the
                    # one the killed run had moved aside, or the earlier one.
                    kept = self.earlier
                    if "USER.B$K" in left and "USER.L$T" not in left and \
                            not os.path.samefile(self.bbs.path("USER.B$K"),
                                                 self.bbs.path("USER.LST")):
                        kept = self.old
                    elif "USER.B$K" not in left and "USER.L$T" not in left and backup == "BACKUP":
                        kept = self.old  # the swap was complete
                    r = run_plain(["PROCESS", "NOBACKUP", "ALL"], self.bbs.main, env=WHEN)
                    self.assertEqual(r.status, 0, r.stdout + r.stderr)
                    self.assertEqual(self.bbs.read("USER.LST"), new)
                    # No generation lost: where the old file became the
                    # newest backup, the earlier one moved up to USER.BK1.
                    if kept == self.old:
                        self.assertEqual(self.data_files(), ["USER.BAK", "USER.BK1", "USER.LST"])
                        self.assertEqual(self.bbs.read("USER.BK1"), self.earlier)
                    else:
                        self.assertEqual(self.data_files(), ["USER.BAK", "USER.LST"])
                    self.assertEqual(self.bbs.read("USER.BAK"), kept)

    def test_write_failure_in_the_middle_of_the_pass(self):
        """The new file reaches a size limit part way: the log lists users up
        to the record whose write failed and none after it."""
        self.make(600)
        limit = 300 * R + R // 2  # record 300 is cut
        # SIGXFSZ at its default, as a shell's ulimit -f leaves it: the run
        # itself must make the limit a failed write.
        r = run_plain(["PROCESS", "ALL"], self.bbs.main, env=WHEN, prefix=limited(FSIZE=limit))
        failure = b"Write error on C:\\BBS\\DATA\\USER.L$T - Reason: File too large"
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertIn(failure + b"\n", r.stderr)
        log = self.bbs.read("ROSTRIM.LOG", self.bbs.main).decode("latin-1")
        listed = [int(n) for n in re.findall(r"\r\n\d+\) +(\d+)  U\d+ ", log)]
        eligible = [n for n in range(1, 600) if n % 3]
        self.assertEqual(listed, [n for n in eligible if n <= 300])
        self.assertEqual(fx.last_lines(log.encode("latin-1"), 2),
                         [failure, b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted"])
        self.assert_user_file_untouched()


    def test_file_size_limit_on_the_report(self):
        """The report passes the limit: the run's work stands, the report
        keeps whole lines, and the status says it is short."""
        self.make(600)
        earlier_log = b"an earlier section\r\n" * 70000  # 1.4 MB, past the limit
        for mode, limit, report in (("ESTIMATE", 10000, "ROSTRIM.EST"),
                                    ("PROCESS", 1400000, "ROSTRIM.LOG")):
            with self.subTest(mode=mode):
                self.reset()
                if mode == "PROCESS":
                    with open(os.path.join(self.bbs.main, report), "wb") as f:
                        f.write(earlier_log)
                # ALL: the board is mostly long gone, to fill the report, which
                # the guard against a wrong clock would stop or warn of.
                r = run_plain([mode, "ALL"], self.bbs.main, env=WHEN, prefix=limited(FSIZE=limit))
                self.assertEqual(r.status, 255, r.stdout + r.stderr)
                self.assertEqual(r.stderr, f"Write error on {report} - Reason: File too large\n"
                                 .encode())
                self.assertIn(b"Processing Totals", r.stdout)
                written = self.bbs.read(report, self.bbs.main)
                if mode == "ESTIMATE":
                    self.assertTrue(8000 < len(written) <= limit, len(written))
                    self.assertRegex(written[-80:], rb"\r\n3\)  +\d+  U\d+ +Some User +01/01/90 +10 +674\r\n$")
                    self.assertNotIn(b"Totals", written)
                    self.assert_user_file_untouched()
                else:
                    self.assertEqual(written, earlier_log)
                    self.assertNotEqual(self.bbs.read("USER.LST"), self.old, "replaced")
                    self.assertEqual(self.data_files(), ["USER.LST"])

def can_mount_tmpfs(path):
    os.makedirs(path, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", path],
                       capture_output=True)
    return r.returncode == 0


def kb_taken(size, block):
    """What a file of size bytes takes, in whole blocks, in KB rounded up."""
    return (-(-size // block) * block + 1023) // 1024


def held_at_room_check(args, cwd, report, meanwhile):
    """Runs with the room check held once it has asked about the report's
    disk, the last it asks; meanwhile() fills the disk, so that the run
    goes on with the room it saw and meets the full disk as it writes."""
    log = os.path.join(cwd, "..", "..", "room.log")
    prefix = [STRACE, "-o", log, "-e", "trace=fstatfs", "-P", report,
              "-e", "inject=fstatfs:delay_exit=1500000:when=1"] + \
        [a for k, v in WHEN.items() for a in ("-E", f"{k}={v}")]
    proc = start_plain(args, cwd, prefix=prefix)
    def asked():
        if not os.path.exists(log):
            return False
        with open(log) as f:
            return "fstatfs(" in f.read()
    wait_for(asked)
    meanwhile()
    r = finish_plain(proc)
    os.remove(log)
    return r


def fill(disk, leave):
    """Fills disk up to leave bytes free."""
    v = os.statvfs(disk)
    with open(os.path.join(disk, "filler"), "wb") as f:
        f.write(b"\0" * max(0, v.f_bavail * v.f_frsize - leave))


class FullDisk(ScratchTest):

    def setUp(self):
        super().setUp()
        self.disk = os.path.join(self.root, "disk")
        if not can_mount_tmpfs(self.disk):
            self.skipTest("no tmpfs can be mounted here: the full-disk cases are skipped")

    def tearDown(self):
        subprocess.run(["umount", "-l", self.disk], check=False, capture_output=True)
        super().tearDown()

    def test_no_room_refused_before_anything_is_written(self):
        """What the run would write does not fit: refused with nothing
        written but the report's header and the refusal, with the figures
        the disk gives."""
        users = [fx.user(name=f"U{i}", last_on="01/01/90") for i in range(1, 100)]
        bbs = fx.Bbs(self.disk, users)  # 100 records, over half of the 256 KiB
        old = bbs.read("USER.LST")
        v = os.statvfs(self.disk)
        block, free = v.f_frsize, v.f_bavail * v.f_frsize
        lst = b"C:\\BBS\\DATA\\USER.LST"
        for args, report, status, leave, needed, name in (
                # ALL: every user is long gone (the guard would refuse the run).
                (["PROCESS", "ALL"], "ROSTRIM.LOG", 20, None, kb_taken(len(old), block),
                 b"C:\\BBS\\DATA\\USER.L$T"),
                # 99 lines of the estimate, 2 blocks, where one is free.
                (["ESTIMATE", "ALL"], "ROSTRIM.EST", 12, block, 8, b"ROSTRIM.EST")):
            with self.subTest(args=args):
                if leave is not None:
                    fill(self.disk, leave)
                    free = leave
                r = run_plain(args, bbs.main, env=WHEN)
                failure = b"Not enough room for " + name + \
                    f": {needed} KB needed, {free // 1024} KB free".encode()
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertEqual(r.stderr, failure + b"\n")
                self.assertEqual(bbs.read("USER.LST"), old)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                lines = bbs.read(report, bbs.main).split(b"\r\n")
                self.assertEqual(lines[4][:2], b"--", "the header")
                closing = [failure] + ([lst + b" not replaced; no user was deleted"]
                                       if status == 20 else [])
                self.assertEqual(lines[5:], [b""] + closing + [b"", b""])

    def test_full_disk_while_writing_the_new_file(self):
        users = [fx.user(name=f"U{i}", last_on="01/01/90") for i in range(1, 100)]
        subprocess.run(["mount", "-o", "remount,size=1m", self.disk], check=True)
        bbs = fx.Bbs(self.disk, users)
        old = bbs.read("USER.LST")
        # ALL: every user is long gone (the guard would refuse the run).
        # Filled once the room was seen, to a fifth of the new file.
        r = held_at_room_check(["PROCESS", "ALL"], bbs.main,
                               os.path.join(bbs.main, "ROSTRIM.LOG"),
                               lambda: fill(self.disk, 40 << 10))
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        failure = b"Write error on C:\\BBS\\DATA\\USER.L$T - Reason: No space left on device"
        self.assertIn(failure + b"\n", r.stderr)
        self.assertEqual(bbs.read("USER.LST"), old)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        # The new file's space was given back before the log's last lines.
        self.assertEqual(fx.last_lines(bbs.read("ROSTRIM.LOG", bbs.main), 2),
                         [failure, b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted"])

    def test_full_disk_shared_by_the_log_and_the_data(self):
        """The disk fills during the pass with thousands of users listed:
        the log's write may fail before the new file's does. Either way the
        run's own file is removed first, and the log then ends with the
        closing lines, saying so where lines are missing above them."""
        users = [fx.user(name=f"U{i}", last_on="01/01/90") for i in range(1, 4500)]
        subprocess.run(["mount", "-o", "remount,size=64m", self.disk], check=True)
        bbs = fx.Bbs(self.disk, users)
        old = bbs.read("USER.LST")
        log_path = os.path.join(bbs.main, "ROSTRIM.LOG")
        used = sum(os.stat(os.path.join(d, f)).st_blocks * 512
                   for d, _, files in os.walk(self.disk) for f in files)
        failure = b"Write error on C:\\BBS\\DATA\\USER.L$T - Reason: No space left on device"
        closing = failure + b"\r\nC:\\BBS\\DATA\\USER.LST not replaced; no user was deleted\r\n\r\n"
        incomplete = b"Write error on ROSTRIM.LOG; the list above is incomplete\r\n"
        # Under the closing lines: whole detail lines (or the header alone),
        # then an empty one.
        above_closing = re.compile(rb"\r\n(3\)  +\d+  U\d+ +Some User +01/01/90 +10 +\d+|-- -----  [- ]+)"
                                   rb"\r\n\r\n$")
        seen = set()
        # Room for 6.5 to 8.5 MB of the 9.4 MB new file, made once the room
        # check has seen 64 MB: somewhere in there the log's first write of
        # the pass is the one that fails.
        for room in range(6500 << 10, 8500 << 10, 128 << 10):
            with self.subTest(room=room):
                if os.path.exists(log_path):
                    os.remove(log_path)
                subprocess.run(["mount", "-o", "remount,size=64m", self.disk], check=True)
                # ALL: every user is long gone, to list thousands (the guard
                # would refuse the run).
                r = held_at_room_check(
                    ["PROCESS", "ALL"], bbs.main, log_path,
                    lambda: subprocess.run(["mount", "-o", f"remount,size={used + room}",
                                            self.disk], check=True))
                self.assertEqual(r.status, 20, r.stdout + r.stderr)
                self.assertEqual(r.stderr, failure + b"\n")
                self.assertEqual(bbs.read("USER.LST"), old)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                log = bbs.read("ROSTRIM.LOG", bbs.main)
                if log.endswith(incomplete + closing):
                    seen.add("log failed first")
                    above = log[:-len(incomplete + closing)]
                else:
                    seen.add("new file failed first")
                    self.assertTrue(log.endswith(closing), log[-300:])
                    above = log[:-len(closing)]
                self.assertTrue(log.startswith(b"\r\nROSTRIM v1.50 PROCESS Mode Run on: "), log[:80])
                self.assertRegex(above[-200:], above_closing)
        self.assertEqual(seen, {"log failed first", "new file failed first"})

    def test_full_disk_while_writing_the_report(self):
        users = [fx.user(name=f"U{i}", last_on="01/01/90") for i in range(1, 100)]
        bbs = fx.Bbs(self.disk, users)
        # ALL: every user is long gone, to fill the disk with the report (the
        # guard against a wrong clock would warn of it). Filled once the
        # room was seen.
        r = held_at_room_check(["ESTIMATE", "ALL"], bbs.main,
                               os.path.join(bbs.main, "ROSTRIM.EST"),
                               lambda: fill(self.disk, 0))
        self.assertEqual(r.status, 255, r.stdout + r.stderr)
        self.assertIn(b"Write error on ROSTRIM.EST - Reason: No space left on device\n", r.stderr)
        # What the report holds ends with a whole line.
        est = bbs.read("ROSTRIM.EST", bbs.main)
        self.assertTrue(est == b"" or est.endswith(b"\r\n"), est[-80:])


if __name__ == "__main__":
    unittest.main()
