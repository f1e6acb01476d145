"""Real faults: a full disk, failing reads, syncs and closes injected with
strace, and the process killed at every file-system call of the swap. After
each one USER.LST must be there and whole, the old file or the new."""

import os
import re
import shutil
import subprocess
import unittest

import bbsfixture as fx
from term import BIN, ScratchTest, base_env, faked, run_plain

R = fx.RECORD
STRACE = shutil.which("strace") or "/usr/bin/strace"
TRACED = "read,write,openat,close,fsync,fdatasync,unlink,unlinkat,link,linkat,rename,renameat," \
         "renameat2,fchmod,fchown,mkdir"
CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")
WHEN = faked("1991-11-06 14:05:00")


def strace_usable():
    try:
        return subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True,
                              timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def trace(args, cwd, env=None):
    """The program's system calls, as (name, args, result) in order."""
    log = os.path.join(cwd, "..", "strace.log")
    run_plain(args, cwd, env=env, prefix=[STRACE, "-o", log, "-e", "trace=" + TRACED])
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
    for n, args, result in calls:
        if n == "openat" and f'{name}"' in args and result >= 0:
            return result
    raise AssertionError(f"{name} never opened")


def inject(fault):
    return [STRACE, "-o", "/dev/null", "-e", "trace=" + fault.split(":")[0], "-e",
            "inject=" + fault]


@unittest.skipUnless(strace_usable(), "strace cannot trace here: injected faults skipped")
class InjectedFaults(ScratchTest):

    def make(self, records=200):
        users = [fx.user(name=f"U{i}", last_on="01/01/90" if i % 3 else "11/01/91")
                 for i in range(1, records)]
        self.bbs = fx.Bbs(self.root, users)
        self.old = self.bbs.read("USER.LST")
        self.start = self.bbs.snapshot()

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

    def traced(self, args):
        calls = trace(args, self.bbs.main, env=WHEN)
        self.result = self.bbs.read("USER.LST")
        self.reset()
        return calls

    def assert_user_file_untouched(self):
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertFalse(self.bbs.exists("USER.BAK"))

    def test_read_error_in_the_middle_of_the_user_file(self):
        self.make(600)
        calls = self.traced(["PROCESS", "BACKUP"])
        fd = fd_opened(calls, "USER.LST")
        reads = [i for i, (n, a, _) in enumerate(calls) if n == "read" and a.startswith(f"{fd},")]
        self.assertGreater(len(reads), 4, "the file spans several reads")
        when = invocation(calls, reads[3])
        r = run_plain(["PROCESS", "BACKUP"], self.bbs.main, env=WHEN, merge=True,
                      prefix=inject(f"read:error=EIO:when={when}"))
        self.assertEqual(r.status, 16, r.stdout)
        self.assertIn(b"Read error on C:\\BBS\\DATA\\USER.LST - Reason: Input/output error",
                      r.stdout)
        self.assert_user_file_untouched()
        # What had been written by then: whole records, copied as they were read.
        partial = self.bbs.read("USER.L$T")
        self.assertEqual(len(partial) % R, 0)
        self.assertGreater(len(partial), 0)
        for n, rec in enumerate(fx.records_of(partial)):
            old = self.old[n * R:(n + 1) * R]
            self.assertEqual(rec[:406] + rec[407:], old[:406] + old[407:], f"record {n}")
        self.assertNotIn(b"Processing Totals", self.bbs.read("ROSTRIM.LOG", self.bbs.main))

    def test_failing_sync_or_close_of_the_new_file(self):
        self.make(20)
        calls = self.traced(["PROCESS", "BACKUP"])
        fd = fd_opened(calls, "USER.L$T")
        sync = next(i for i, (n, a, _) in enumerate(calls) if n == "fsync" and a == str(fd))
        close = next(i for i, (n, a, _) in enumerate(calls)
                     if n == "close" and a == str(fd) and i > sync)
        for fault in (f"fsync:error=EIO:when={invocation(calls, sync)}",
                     f"fsync:error=ENOSPC:when={invocation(calls, sync)}",
                     f"close:error=EIO:when={invocation(calls, close)}"):
            with self.subTest(fault=fault):
                self.reset()
                r = run_plain(["PROCESS", "BACKUP"], self.bbs.main, env=WHEN, merge=True,
                              prefix=inject(fault))
                self.assertEqual(r.status, 20, r.stdout)
                reason = "No space left on device" if "ENOSPC" in fault else "Input/output error"
                self.assertIn(f"Write error on C:\\BBS\\DATA\\USER.L$T - Reason: {reason}".encode(),
                              r.stdout)
                self.assertNotIn(b"Processing Totals", r.stdout)
                self.assert_user_file_untouched()
                self.assertTrue(self.bbs.exists("USER.L$T"))

    def test_failing_swap_steps_leave_the_user_file(self):
        self.make(20)
        for fault, message in (
                ("rename:error=EACCES", b"Error renaming C:\\BBS\\DATA\\USER.L$T - Reason: "
                                        b"Permission denied"),
                ("link:error=EIO", b"Error creating C:\\BBS\\DATA\\USER.BAK - Reason: "
                                   b"Input/output error"),
                ("unlink:error=EBUSY:when=2", b"Error deleting C:\\BBS\\DATA\\USER.BAK - "
                                              b"Reason: Device or resource busy")):
            with self.subTest(fault=fault):
                self.reset()
                r = run_plain(["PROCESS", "BACKUP"], self.bbs.main, env=WHEN, merge=True,
                              prefix=inject(fault))
                self.assertEqual(r.status, 20, r.stdout)
                self.assertIn(message, r.stdout)
                self.assertNotIn(b"Users Deleted", r.stdout)
                self.assertEqual(self.bbs.read("USER.LST"), self.old)

    def test_backup_is_a_synced_copy_where_there_are_no_hard_links(self):
        self.make(20)
        r = run_plain(["PROCESS", "BACKUP"], self.bbs.main, env=WHEN,
                      prefix=inject("link:error=EPERM"))
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        self.assertNotEqual(self.bbs.read("USER.LST"), self.old)

    def test_killed_at_every_call_of_the_swap(self):
        for backup in ("BACKUP", "NOBACKUP"):
            self.make(20)
            calls = self.traced(["PROCESS", backup])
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
                with self.subTest(backup=backup, call=f"{name}#{when}"):
                    self.reset()
                    r = run_plain(["PROCESS", backup], self.bbs.main, env=WHEN,
                                  prefix=inject(f"{name}:signal=KILL:when={when}"))
                    self.assertNotEqual(r.status, 0)
                    self.assertIn(self.bbs.read("USER.LST"), (self.old, new))
            shutil.rmtree(self.root)
            os.makedirs(self.root)


def can_mount_tmpfs(path):
    os.makedirs(path, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", path],
                       capture_output=True)
    return r.returncode == 0


class FullDisk(ScratchTest):

    def test_full_disk_while_writing_the_new_file(self):
        disk = os.path.join(self.root, "disk")
        if not can_mount_tmpfs(disk):
            self.skipTest("no tmpfs can be mounted here: the full-disk case is skipped")
        try:
            users = [fx.user(name=f"U{i}", last_on="01/01/90") for i in range(1, 100)]
            bbs = fx.Bbs(disk, users)  # 100 records, over half of the 256 KiB
            old = bbs.read("USER.LST")
            r = run_plain(["PROCESS", "NOLOG"], bbs.main, env=WHEN, merge=True)
            self.assertEqual(r.status, 20, r.stdout)
            self.assertIn(b"Write error on C:\\BBS\\DATA\\USER.L$T - Reason: "
                          b"No space left on device", r.stdout)
            self.assertEqual(bbs.read("USER.LST"), old)
            self.assertFalse(bbs.exists("USER.BAK"))
        finally:
            subprocess.run(["umount", "-l", disk], check=False)


if __name__ == "__main__":
    unittest.main()
