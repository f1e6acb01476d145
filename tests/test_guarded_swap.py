"""The swap's last moments with other programs at work: the system's read
leases hold back whoever opens USER.LST or the new file for writing while
the run renames, and the run learns of them; a writer the scan cannot name
is still known; two runs never interleave, even where the data directory
cannot be locked. Each window is held open with strace's delays, so that
the other program acts at a known step."""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

import bbsfixture as fx
from term import STRACE, ScratchTest, faked, finish_plain, run_plain, start_plain, strace_usable, \
    wait_for

R = fx.RECORD
WHEN = faked("1991-11-06 14:05:00")
USER_LST = b"C:\\BBS\\DATA\\USER.LST"
OPENED = b" was opened for writing by another program during the run; not replaced\n"
NO_LEASE = (b"The system cannot hold other programs off " + USER_LST + b" during the swap (%s); "
            b"the run's own checks stand alone\n")
HOLD = 3.0  # seconds a step of the swap is held


def held_at(call, directory, when=1, after=False, faults=()):
    """A prefix that holds the when-th call in the directory for HOLD
    seconds, on its way in, or once it has been made, and injects faults
    into other calls there. The run names its files relative to the
    directory it holds, which strace sees."""
    edge = "delay_exit" if after else "delay_enter"
    calls = ",".join([call] + [f.split(":")[0] for f in faults])
    # The clock is faked for the program alone: strace's own timer must run.
    return [STRACE, "-o", "/dev/null", "-P", directory, "-e", "trace=" + calls,
            "-e", f"inject={call}:{edge}={int(HOLD * 1e6)}:when={when}"] + \
        [a for f in faults for a in ("-e", "inject=" + f)] + \
        [a for k, v in WHEN.items() for a in ("-E", f"{k}={v}")]


def writer(path, at, data):
    """Another program that opens path for writing (waiting as long as the
    system makes it), writes data at byte at and closes it; it prints
    "done" then."""
    code = (f"import os\nfd = os.open({path!r}, os.O_WRONLY)\n"
            f"os.pwrite(fd, {data!r}, {at})\nos.close(fd)\nprint('done', flush=True)\n")
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)


def finished(proc):
    out = proc.communicate(timeout=60)[0]
    return out == b"done\n"


@unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
class GuardedSwap(ScratchTest):

    def make(self, name, n=40):
        self.bbs = fx.Bbs(os.path.join(self.root, name), fx.users(n))
        self.old = self.bbs.read("USER.LST")

    def start(self, args, prefix):
        # ALL: two of three users are long gone (the guard would refuse the run).
        run = start_plain(["PROCESS", "ALL"] + args, self.bbs.main, prefix=prefix)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        return run

    def test_a_write_by_the_old_name_during_the_rename_is_kept(self):
        """The board opens USER.LST by its name while the run renames: its
        open waits, the old file goes back under USER.LST, and the record
        it writes is there."""
        record = fx.user(name="CALLED DURING THE SWAP", last_on="11/06/91")
        for backup in ("NOBACKUP", "BACKUP", "RESTORE"):
            with self.subTest(backup=backup):
                self.make(backup)
                left = ["USER.LST"]
                if backup == "RESTORE":  # a trim to put back, its backup kept
                    r = run_plain(["PROCESS", "BACKUP", "ALL", "NOLOG"], self.bbs.main, env=WHEN)
                    self.assertEqual(r.status, 0, r.stdout + r.stderr)
                    self.old = self.bbs.read("USER.LST")
                    left = ["USER.BAK", "USER.LST"]
                args = ["RESTORE"] if backup == "RESTORE" else ["PROCESS", "ALL", backup]
                run = start_plain(args, self.bbs.main, prefix=held_at("renameat", self.bbs.data))
                self.addCleanup(lambda: run.poll() is None and run.kill())
                wait_for(lambda: run.poll() is not None or (
                    os.path.exists(self.bbs.path("USER.L$T")) and
                    os.path.getsize(self.bbs.path("USER.L$T")) == len(self.old)))
                time.sleep(HOLD / 4)  # inside the held rename
                node = writer(self.bbs.path("USER.LST"), 5 * R, record)
                r = finish_plain(run)
                self.assertTrue(finished(node))
                self.assertEqual(r.status, 20, r.stdout + r.stderr)
                self.assertEqual(r.stderr, USER_LST + OPENED)
                expected = self.old[:5 * R] + record + self.old[6 * R:]
                self.assertEqual(self.bbs.read("USER.LST"), expected)
                self.assertEqual(fx.listing(self.bbs.data), left)

    def test_opens_of_both_files_during_the_rename_keep_the_old_file_aside(self):
        """One node opens USER.LST by its name just before the rename, another
        just after it: both writes are kept, the second in the new USER.LST,
        the first in the old file, which stays as USER.B$K and is named."""
        first = fx.user(name="OPENED BEFORE", last_on="11/06/91")
        second = fx.user(name="OPENED AFTER", last_on="11/06/91")
        self.make("both")
        held = held_at("renameat", self.bbs.data)
        held[held.index(next(a for a in held if a.startswith("inject=renameat")))] += \
            f":delay_exit={int(HOLD * 1e6)}"
        run = self.start(["BACKUP", "NOLOG"], held)
        wait_for(lambda: run.poll() is not None or (
            os.path.exists(self.bbs.path("USER.L$T")) and
            os.path.getsize(self.bbs.path("USER.L$T")) == len(self.old)))
        new_ino = os.stat(self.bbs.path("USER.L$T")).st_ino
        time.sleep(HOLD / 4)
        before = writer(self.bbs.path("USER.LST"), 7 * R, first)
        wait_for(lambda: os.stat(self.bbs.path("USER.LST")).st_ino == new_ino)
        after = writer(self.bbs.path("USER.LST"), 8 * R, second)
        r = finish_plain(run)
        self.assertTrue(finished(before) and finished(after))
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertIn(b"Processing Totals", r.stdout)
        self.assertEqual(r.stderr, USER_LST + b" was opened for writing by another program during "
                         b"the swap; what it wrote to the old file is there\n"
                         b"The old user file is kept as C:\\BBS\\DATA\\USER.B$K\n")
        self.assertEqual(self.bbs.read("USER.B$K"), self.old[:7 * R] + first + self.old[8 * R:])
        new = self.bbs.read("USER.LST")
        self.assertEqual(new[8 * R:9 * R], second)
        self.assertNotEqual(new[7 * R:8 * R], first)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.B$K", "USER.LST"])

    def test_a_write_into_the_new_file_before_the_rename_stops_the_swap(self):
        """Another program writes USER.L$T while the run is held once USER.B$K
        is made (its open waits on the lease), or while the run syncs the
        file, before any lease (it has closed it again by the lease)."""
        for when, call, after in (("at the last checks", "linkat", True),
                                  ("during the sync", "fsync", False)):
            with self.subTest(when=when):
                self.make(call)
                new_file = self.bbs.path("USER.L$T")
                where = self.bbs.data if call == "linkat" else new_file
                run = self.start(["BACKUP"], held_at(call, where, after=after))
                wait_for(lambda: run.poll() is not None or (
                    os.path.exists(new_file) and os.path.getsize(new_file) == len(self.old)))
                if call == "linkat":
                    wait_for(lambda: self.bbs.exists("USER.B$K") or run.poll() is not None)
                else:
                    time.sleep(HOLD / 4)  # inside the held sync
                node = writer(new_file, 0, b"not a user record")
                if call == "fsync":
                    self.assertTrue(finished(node))
                r = finish_plain(run)
                node.communicate(timeout=60)
                self.assertEqual(r.status, 20, r.stdout + r.stderr)
                self.assertEqual(r.stderr, b"C:\\BBS\\DATA\\USER.L$T" + OPENED)
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_a_lock_file_removed_or_replaced_during_the_run_stops_the_swap(self):
        """Once ROSTRIM.LCK is gone from under the run, a second run would
        lock a new file of that name and come in."""
        for way in ("removed", "replaced"):
            with self.subTest(way=way):
                self.make("lock-" + way)
                lock = self.bbs.path("ROSTRIM.LCK")
                run = self.start(["BACKUP"], held_at("linkat", self.bbs.data, after=True))
                wait_for(lambda: self.bbs.exists("USER.B$K") or run.poll() is not None)
                if way == "removed":
                    os.remove(lock)
                else:
                    with open(lock + ".new", "wb"):
                        pass
                    os.replace(lock + ".new", lock)
                r = finish_plain(run)
                self.assertEqual(r.status, 20, r.stdout + r.stderr)
                self.assertEqual(r.stderr, b"C:\\BBS\\DATA\\ROSTRIM.LCK is no longer the file this "
                                 b"run locked; not replaced\n")
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_a_writer_in_flight_in_a_socket_is_refused(self):
        """A descriptor sent over a unix socket and closed by its sender is
        in no process's table, yet the file is open for writing."""
        self.make("in-flight")
        code = ("import os, socket, time\n"
                f"fd = os.open({self.bbs.path('USER.LST')!r}, os.O_RDWR)\n"
                "a, b = socket.socketpair(socket.AF_UNIX)\n"
                "socket.send_fds(a, [b'x'], [fd])\nos.close(fd)\n"
                "print('open', flush=True)\ntime.sleep(600)\n")
        node = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
        self.addCleanup(lambda: (node.kill(), node.wait()))
        self.assertEqual(node.stdout.readline(), b"open\n")
        r = run_plain(["PROCESS", "ALL"], self.bbs.main, env=WHEN)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertEqual(r.stderr, USER_LST +
                         b" is open for writing by a program the scan cannot name\n")
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_two_runs_where_the_directory_cannot_be_locked(self):
        """A data directory the run may write and search but not read, or
        one whose lock the system refuses: ROSTRIM.LCK keeps the second run
        out while the first is held just before its rename."""
        no_read = ["setpriv", "--bounding-set=-dac_override,-dac_read_search",
                   "--inh-caps=-dac_override,-dac_read_search"]
        # Only the directory's own lock is refused: ROSTRIM.LCK is not the
        # directory strace watches.
        refused = ["flock:error=ENOLCK"]
        # In "rights differ" the first run (root's, say from cron) may read
        # the directory and locks it; the second, the board's, may not.
        for way, prefix, second_prefix, faults, mode in (
                ("mode 0300", no_read, no_read, [], 0o300),
                ("lock refused", [], None, refused, 0o755),
                ("rights differ", [], no_read, [], 0o300)):
            with self.subTest(way=way):
                self.make(way.replace(" ", "-"), n=300)
                ref = fx.Bbs(os.path.join(self.root, way.replace(" ", "-") + "-ref"), fx.users(300))
                self.assertEqual(run_plain(["PROCESS", "NOLOG", "ALL"], ref.main, env=WHEN).status,
                                 0)
                os.chmod(self.bbs.data, mode)
                first = self.start(["BACKUP"], prefix +
                                   held_at("renameat", self.bbs.data, faults=faults))
                wait_for(lambda: self.bbs.exists("USER.B$K") or first.poll() is not None)
                if faults:
                    second_prefix = [STRACE, "-o", "/dev/null", "-P", self.bbs.data, "-e",
                                     "trace=flock", "-e", "inject=" + faults[0]]
                second = run_plain(["PROCESS", "ALL", "BACKUP"], self.bbs.main, env=WHEN,
                                   prefix=second_prefix, timeout=30)
                self.assertEqual(second.status, 16, second.stdout + second.stderr)
                self.assertEqual(second.stderr, USER_LST + b" is in use by another ROSTRIM run\n")
                r = finish_plain(first)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                os.chmod(self.bbs.data, 0o755)
                self.assertEqual(self.bbs.read("USER.LST"), ref.read("USER.LST"))
                self.assertEqual(self.bbs.read("USER.BAK"), self.old)
                self.assertEqual(sorted(os.listdir(self.bbs.data)),
                                 ["ROSTRIM.LCK", "USER.BAK", "USER.LST"])

    def test_no_lease_is_told_and_the_other_checks_stand(self):
        """A lease the system refuses for no writer's sake, or a file system
        whose leases another's writers never break: said once, in yellow,
        and the run goes on with its own checks."""
        self.make("refused")
        prefix = [STRACE, "-o", "/dev/null", "-P", self.bbs.path("USER.LST"), "-e", "trace=fcntl",
                  "-e", "inject=fcntl:error=EACCES"]
        r = run_plain(["PROCESS", "ALL"], self.bbs.main, env=WHEN, prefix=prefix)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, NO_LEASE % b"Permission denied")
        self.assertNotEqual(self.bbs.read("USER.LST"), self.old)


def fuse_mount(image, where):
    """An exFAT image mounted through its FUSE daemon, or None where this
    machine cannot."""
    if os.geteuid() != 0 or not shutil.which("mount.exfat-fuse") or not shutil.which("mkfs.exfat"):
        return None
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    if subprocess.run(["mkfs.exfat", image], capture_output=True).returncode != 0:
        return None
    loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
    if loop.returncode != 0:
        return None
    dev = loop.stdout.strip()
    os.makedirs(where, exist_ok=True)
    if subprocess.run(["mount.exfat-fuse", dev, where], capture_output=True).returncode != 0:
        subprocess.run(["losetup", "-d", dev])
        return None
    return dev


class NoLeaseOnFuse(ScratchTest):

    def test_a_fuse_mount_is_told_and_the_other_checks_stand(self):
        data = os.path.join(self.root, "BBS", "DATA")
        dev = fuse_mount(os.path.join(self.root, "exfat.img"), data)
        if dev is None:
            self.skipTest("no exFAT image can be mounted through FUSE here")
        try:
            bbs = fx.Bbs(self.root, fx.users(40))
            old = bbs.read("USER.LST")
            # ALL: two of three users are long gone (the guard would refuse the run).
            r = run_plain(["PROCESS", "ALL", "NOLOG"], bbs.main, env=WHEN)
            self.assertEqual(r.status, 0, r.stdout + r.stderr)
            self.assertEqual(r.stderr, NO_LEASE % b"fuse")
            self.assertNotEqual(bbs.read("USER.LST"), old)
        finally:
            subprocess.run(["umount", data])
            subprocess.run(["losetup", "-d", dev])

if __name__ == "__main__":
    unittest.main()
