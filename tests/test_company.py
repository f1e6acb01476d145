"""Other programs working beside a run: a second run, the BBS writing a
record or holding the file open, odd files where the BBS keeps its own,
closed standard streams and runs under other accounts. The user file must
come through each one whole, and a refusal must come at once."""

import os
import shutil
import subprocess
import sys
import time
import unittest

import bbsfixture as fx
from term import (BIN, SANITIZED, STRACE, ScratchTest, base_env, faked, finish_plain, limited,
                  run_plain, setpriv_usable, slowed, start_plain, strace_usable, wait_for)

R = fx.RECORD
WHEN = faked("1991-11-06 14:05:00")
USER_LST = b"C:\\BBS\\DATA\\USER.LST"


def holder(path, mode, prefix=()):
    """Another program with the file open, until it is killed; None when
    the prefix (another account, another mount namespace) did not start it."""
    return started(f"import time\nf = open(PATH, {mode!r})\nprint('open', flush=True)\ntime.sleep(600)",
                   path, prefix)


def stop(proc):
    proc.kill()
    proc.wait()


def started(code, path, prefix=()):
    """A holder written as Python code that has the file at path, given as
    PATH, and prints "open" once it holds it; None where it did not start."""
    proc = subprocess.Popen(list(prefix) + [sys.executable, "-c", f"PATH = {path!r}\n" + code],
                            stdout=subprocess.PIPE)
    opened = proc.stdout.readline() == b"open\n"
    proc.stdout.close()
    if not opened:
        proc.wait()
        return None
    return proc


LIBC = "import ctypes, os, threading, time\nlibc = ctypes.CDLL(None, use_errno=True)\n"
# Writers that hold the file where a look at the process's own descriptors
# does not see them.
HIDDEN_WRITERS = {
    "a thread with a descriptor table of its own": LIBC +
        "def hold():\n"
        "    assert libc.unshare(0x400) == 0  # CLONE_FILES\n"
        "    f = open(PATH, 'r+b')\n"
        "    print('open', flush=True)\n"
        "    time.sleep(600)\n"
        "threading.Thread(target=hold).start()\n",
    "a thread whose leader has exited": LIBC +
        "def hold():\n"
        "    f = open(PATH, 'r+b')\n"
        "    print('open', flush=True)\n"
        "    time.sleep(600)\n"
        "threading.Thread(target=hold).start()\n"
        "time.sleep(0.2)\n"
        "libc.syscall(60, 0)  # exit: the leader alone ends\n",
    "a writable shared mapping whose descriptor is closed": LIBC +
        "libc.mmap.restype = ctypes.c_void_p\n"
        "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,"
        " ctypes.c_int, ctypes.c_long]\n"
        "fd = os.open(PATH, os.O_RDWR)\n"
        "assert libc.mmap(None, 4096, 3, 1, fd, 0) not in (None, ctypes.c_void_p(-1).value)\n"
        "os.close(fd)\n"
        "print('open', flush=True)\n"
        "time.sleep(600)\n",
}


def can_unshare():
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


HELD = USER_LST + b" is open for writing by python3 (pid %d)\n"
CANNOT_CHECK = b"Cannot check which programs have " + USER_LST + b" open - Reason: "


class Company(ScratchTest):

    def make(self, n=40):
        self.bbs = fx.Bbs(self.root, fx.users(n))
        self.old = self.bbs.read("USER.LST")
        # What a run alone makes of it, to compare with.
        ref = fx.Bbs(os.path.join(self.root, "ref"), fx.users(n))
        # ALL: two of three users are long gone (the guard would refuse the run).
        self.assertEqual(run_plain(["PROCESS", "NOLOG", "ALL"], ref.main, env=WHEN).status, 0)
        self.new = ref.read("USER.LST")

    def start_slow_run(self, *args):
        """A PROCESS run held inside its pass, with its new file begun."""
        # ALL: two of three users are long gone (the guard would refuse the run).
        proc = start_plain(["PROCESS", "ALL"] + list(args), self.bbs.main,
                           prefix=slowed(self.bbs.path("USER.LST"), 0.3, env=WHEN))
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        wait_for(lambda: self.bbs.exists("USER.L$T") or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "the first run is still in its pass")
        return proc

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_second_run_is_refused_while_the_first_runs(self):
        self.make(600)  # a pass of several reads of the file
        first = self.start_slow_run("BACKUP")
        for mode in ("PROCESS", "ESTIMATE"):
            began = time.time()
            r = run_plain([mode], self.bbs.main, env=WHEN, timeout=10)
            self.assertLess(time.time() - began, 2, "refused at once")
            self.assertEqual(r.status, 16, r.stdout + r.stderr)
            self.assertEqual(r.stderr, USER_LST + b" is in use by another ROSTRIM run\n")
            self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertFalse(self.bbs.exists("ROSTRIM.EST", self.bbs.main), "no report begun")
        while first.poll() is None:
            self.assertIn(self.bbs.read("USER.LST"), (self.old, self.new))
            time.sleep(0.02)
        r = finish_plain(first)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(self.bbs.read("USER.LST"), self.new)
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        log = self.bbs.read("ROSTRIM.LOG", self.bbs.main)
        self.assertEqual(log.count(b"PROCESS Mode Run on"), 1, "one section, the first run's")

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_record_changed_during_the_pass_survives(self):
        self.make(600)
        first = self.start_slow_run()
        with open(self.bbs.path("USER.LST"), "r+b") as f:  # the BBS updates a caller
            f.seek(5 * R)
            f.write(fx.counted("CHANGED BY THE BBS", 37))
        changed = self.bbs.read("USER.LST")
        r = finish_plain(first)
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertEqual(r.stderr, USER_LST + b" changed during the run; not replaced\n")
        self.assertEqual(self.bbs.read("USER.LST"), changed)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    @unittest.skipUnless(strace_usable(), "strace cannot refuse a lock here")
    def test_file_system_that_cannot_lock(self):
        """Where the directory cannot be locked, ROSTRIM.LCK in it is; where
        nothing can be, a run that would change the file is refused, and an
        ESTIMATE warns and goes on."""
        warned = (b"Cannot lock C:\\BBS\\DATA\\ - Reason: No locks available; "
                  b"make sure no other ROSTRIM run is active\n")
        for args, refused, status in ((["PROCESS", "NOLOG", "ALL"], "ENOLCK:when=1", 0),
                                      (["PROCESS", "NOLOG", "ALL"], "ENOLCK", 16),
                                      (["ESTIMATE", "ALL"], "ENOLCK", 0)):
            with self.subTest(args=args, refused=refused):
                self.make()
                r = run_plain(args, self.bbs.main, env=WHEN,
                              prefix=[STRACE, "-o", "/dev/null", "-e", "trace=flock",
                                      "-e", "inject=flock:error=" + refused])
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertTrue(self.bbs.exists("ROSTRIM.LCK"), "made, and never removed")
                if args[0] == "ESTIMATE":
                    # On standard error where cron keeps it; not on the screen's stream.
                    self.assertEqual(r.stderr, warned)
                    self.assertNotIn(b"Cannot lock", r.stdout)
                elif status:
                    self.assertRegex(r.stderr, rb"^Cannot lock C:\\BBS\\DATA\\ on its file "
                                     rb"system \(\w+\); not run - Reason: No locks available\n$")
                    self.assertEqual(self.bbs.read("USER.LST"), self.old)
                else:
                    self.assertEqual(r.stderr, b"")
                    self.assertEqual(self.bbs.read("USER.LST"), self.new)
                subprocess.run(["rm", "-rf", self.bbs.main])

    def test_holder_of_the_user_file(self):
        self.make()
        for mode, open_mode, status in (("PROCESS", "r+b", 16), ("PROCESS", "rb", 0),
                                        ("ESTIMATE", "r+b", 0)):
            with self.subTest(mode=mode, held=open_mode):
                self.bbs.write_user_file(self.old)
                node = holder(self.bbs.path("USER.LST"), open_mode)
                try:
                    # ALL: two of three users are long gone, which the guard
                    # against a wrong clock would stop; the holder is the point.
                    r = run_plain([mode, "NOLOG", "ALL"], self.bbs.main, env=WHEN)
                finally:
                    stop(node)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertEqual(r.stderr, HELD % node.pid)
                self.assertNotIn(b"Cannot see", r.stdout, "root sees every program")
                self.assertEqual(self.bbs.read("USER.LST"),
                                 self.new if mode == "PROCESS" and not status else self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_descriptor_limits_with_a_holder(self):
        """Under a low limit of open files the look for other writers fails
        as often as not: it must refuse then, never count as nobody."""
        self.make()
        node = holder(self.bbs.path("USER.LST"), "r+b")
        seen = set()
        try:
            for limit in range(8, 14):
                with self.subTest(nofile=limit):
                    # ALL: two of three users are long gone (the guard would refuse the run
                    # before the look just before the swap).
                    r = run_plain(["PROCESS", "ALL"], self.bbs.main, env=WHEN,
                                  prefix=limited(NOFILE=limit))
                    self.assertIn(r.status, (16, 20), r.stdout + r.stderr)
                    if r.stderr.startswith(CANNOT_CHECK):
                        self.assertEqual(r.stderr, CANNOT_CHECK + b"Too many open files\n")
                        seen.add("cannot check")
                    elif r.stderr.startswith(b"Error opening"):
                        # The walk to USER.LST needs descriptors too: the
                        # lowest limits stop the run before the look.
                        self.assertEqual(r.stderr, b"Error opening " + USER_LST +
                                         b" - Reason: Too many open files\n")
                    else:
                        self.assertEqual(r.stderr, HELD % node.pid)
                        seen.add("held")
                    self.assertEqual(self.bbs.read("USER.LST"), self.old)
                    self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])
        finally:
            stop(node)
        self.assertEqual(seen, {"cannot check", "held"}, "the limits reach into the scan")

    @unittest.skipUnless(strace_usable(), "strace cannot inject faults here: skipped")
    def test_look_for_writers_that_fails(self):
        """A look that cannot be made refuses, at either look: before
        anything is made, and just before the swap, with the new file gone."""
        self.make()
        # The second look is made only where no lease keeps writers out.
        no_lease = (b"The system cannot hold other programs off " + USER_LST + b" during the "
                    b"swap (Input/output error); the run's own checks stand alone\n")
        for look, status, said in ((1, 16, b""), (2, 20, no_lease)):
            with self.subTest(look=look):
                # ALL: two of three users are long gone (the guard would refuse the
                # run before the second look).
                r = run_plain(["PROCESS", "ALL"], self.bbs.main, env=WHEN,
                              prefix=[STRACE, "-o", "/dev/null", "-e", "trace=statfs,fstatfs",
                                      "-e", f"inject=statfs:error=EIO:when={look}",
                                      "-e", "inject=fstatfs:error=EIO"])
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertEqual(r.stderr, said + CANNOT_CHECK + b"Input/output error\n")
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])
                log = self.bbs.read("ROSTRIM.LOG", self.bbs.main)
                self.assertTrue(log.endswith(CANNOT_CHECK + b"Input/output error\r\n" + USER_LST +
                                             b" not replaced; no user was deleted\r\n\r\n"))

    def test_writers_a_look_at_the_descriptors_alone_misses(self):
        for way, code in HIDDEN_WRITERS.items():
            with self.subTest(way):
                self.make()
                node = started(code, self.bbs.path("USER.LST"))
                self.assertIsNotNone(node, way)
                try:
                    r = run_plain(["PROCESS"], self.bbs.main, env=WHEN)
                finally:
                    stop(node)
                self.assertEqual(r.status, 16, r.stdout + r.stderr)
                self.assertEqual(r.stderr, HELD % node.pid)
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    @unittest.skipUnless(strace_usable(), "strace cannot inject faults here: skipped")
    def test_process_kept_from_roots_look(self):
        """Root may look into every process: one whose descriptors it is
        refused all the same is not counted as nobody."""
        self.make()
        node = holder(self.bbs.path("USER.LST"), "rb")
        try:
            r = run_plain(["PROCESS"], self.bbs.main, env=WHEN,
                          prefix=[STRACE, "-o", "/dev/null", "-P", f"/proc/{node.pid}/fdinfo",
                                  "-e", "trace=openat", "-e", "inject=openat:error=EACCES"])
        finally:
            stop(node)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertEqual(r.stderr, CANNOT_CHECK + b"Permission denied\n")
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    @unittest.skipUnless(can_unshare(), "needs CAP_SYS_ADMIN for a mount namespace: skipped")
    @unittest.skipIf(SANITIZED, "the sanitizers' runtime needs /proc itself: skipped")
    def test_no_proc_to_look_in(self):
        self.make()
        # ALL: two of three users are long gone (the guard would refuse the run).
        r = run_plain(["PROCESS", "NOLOG", "ALL"], self.bbs.main, env=WHEN,
                      prefix=["unshare", "-m", "sh", "-c", 'umount -l /proc && exec "$@"', "sh"])
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, b"Cannot see which programs have " + USER_LST +
                         b" open (no /proc); make sure the BBS is down\n")
        self.assertEqual(self.bbs.read("USER.LST"), self.new)

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_holder_that_opens_the_file_during_the_pass(self):
        self.make(600)
        first = self.start_slow_run()
        node = holder(self.bbs.path("USER.LST"), "r+b")
        try:
            r = finish_plain(first)
        finally:
            stop(node)
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertEqual(r.stderr, HELD % node.pid)
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_files_that_are_not_regular_files(self):
        """Devices and FIFOs where the BBS keeps its files: refused at once,
        and nothing grows."""
        for place, kind, mode, status, failure in (
                ("USER.LST", "/dev/zero", "ESTIMATE", 16,
                 b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: Not a regular file"),
                ("USER.LST", "/dev/zero", "PROCESS", 16,
                 b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: Is a symbolic link"),
                ("USER.LST", "fifo", "ESTIMATE", 16,
                 b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: Not a regular file"),
                ("USER.LST", "fifo", "PROCESS", 16,
                 b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: Not a regular file"),
                ("STATUS.DAT", "fifo", "ESTIMATE", 8,
                 b"Error opening STATUS.DAT - Reason: Not a regular file"),
                ("ROSTRIM.LOG", "fifo", "PROCESS", 12,
                 b"Error opening ROSTRIM.LOG - Reason: Not a regular file")):
            with self.subTest(place=place, kind=kind, mode=mode):
                root = os.path.join(self.root, f"{place}-{mode}-{kind[-4:]}")
                bbs = fx.Bbs(root, fx.users(10))
                where = bbs.main if place in ("STATUS.DAT", "ROSTRIM.LOG") else bbs.data
                path = os.path.join(where, place)
                if os.path.exists(path):
                    os.remove(path)
                if kind == "fifo":
                    os.mkfifo(path)
                else:
                    os.symlink(kind, path)
                began = time.time()
                r = run_plain([mode], bbs.main, env=WHEN, timeout=10)
                self.assertLess(time.time() - began, 1)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith(failure + b"\n"), r.stderr)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])

    @unittest.skipUnless(strace_usable(), "strace cannot watch a run here")
    def test_a_device_is_judged_before_it_is_opened(self):
        """Opening a device can act (a tape rewinds, a modem hangs up): a
        device where a file of the run stands is refused unopened."""
        for place in ("STATUS.DAT", "ROSTRIM.LOG", "USER.LST"):
            with self.subTest(place=place):
                bbs = fx.Bbs(os.path.join(self.root, place), fx.users(10))
                where = bbs.main if place != "USER.LST" else bbs.data
                path = os.path.join(where, place)
                if os.path.exists(path):
                    os.remove(path)
                os.symlink("/dev/zero", path)
                calls = os.path.join(self.root, place + ".calls")
                r = run_plain(["PROCESS"], bbs.main, env=WHEN,
                              prefix=[STRACE, "-o", calls, "-e", "trace=openat"])
                self.assertIn(r.status, (8, 12, 16), r.stdout + r.stderr)
                with open(calls) as f:
                    opened = [line for line in f if '"zero"' in line and "O_PATH" not in line]
                self.assertEqual(opened, [])

    def test_closed_standard_streams(self):
        """No file opened later may take descriptor 0, 1 or 2, where the
        console's output would land in it."""
        self.make()
        for closed in ((0, 1), (0, 1, 2), (2,)):
            with self.subTest(closed=closed):
                self.bbs.write_user_file(self.old)
                # ALL: two of three users are long gone (the guard would refuse the run).
                proc = subprocess.run(
                    [BIN, "PROCESS", "NOLOG", "ALL"], cwd=self.bbs.main,
                    env=base_env(WHEN),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, start_new_session=True,
                    preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(self.bbs.read("USER.LST"), self.new)

    @unittest.skipUnless(shutil.which("setfacl"), "no setfacl here: access lists not tried")
    def test_access_list_goes_with_the_file(self):
        """The BBS's account may be let in by an access list alone; a list the
        data directory would hand down is not one USER.LST had."""
        self.make()
        lst = self.bbs.path("USER.LST")

        def acl(path):
            out = subprocess.run(["getfacl", "-cp", path], capture_output=True, text=True,
                                 check=True).stdout
            return sorted(line for line in out.splitlines() if line and "::" not in line)

        for case in ("on the file", "handed down"):
            with self.subTest(acl=case):
                self.bbs.write_user_file(self.old)
                subprocess.run(["setfacl", "-b", lst, self.bbs.data], check=True)
                if case == "on the file":
                    subprocess.run(["setfacl", "-m", "u:daemon:rw", lst], check=True)
                else:
                    subprocess.run(["setfacl", "-d", "-m", "u:bin:rwx", self.bbs.data], check=True)
                before = acl(lst)
                # ALL: two of three users are long gone (the guard would refuse the run).
                r = run_plain(["PROCESS", "NOLOG", "ALL"], self.bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertEqual(self.bbs.read("USER.LST"), self.new)
                self.assertEqual(acl(lst), before)
                self.assertEqual(before, ["user:daemon:rw-"] if case == "on the file" else [])

    def test_read_only_or_linked_user_file(self):
        """Refused with the user file as it was; ESTIMATE still reads it."""
        self.make()
        target = os.path.join(self.root, "elsewhere.lst")
        read_only = (USER_LST + b" (" + self.bbs.path("USER.LST").encode() + b") is read-only "
                     b"(the DOS read-only attribute); clear it (chmod u+w, or ATTRIB -R in DOS) "
                     b"and run again.\n")
        for kind, failure, hint in (("read-only", b"Permission denied", read_only),
                                    ("linked", b"Is a symbolic link", b"")):
            with self.subTest(kind=kind):
                if kind == "read-only":
                    self.bbs.write_user_file(self.old)
                    os.chmod(self.bbs.path("USER.LST"), 0o444)
                else:
                    with open(target, "wb") as f:
                        f.write(self.old)
                    os.symlink(target, self.bbs.path("USER.LST"))
                r = run_plain(["PROCESS", "BACKUP"], self.bbs.main, env=WHEN)
                self.assertEqual(r.status, 16, r.stdout + r.stderr)
                self.assertEqual(r.stderr, b"Error opening " + USER_LST + b" - Reason: " +
                                 failure + b"\n" + hint)
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])
                self.assertEqual(os.path.islink(self.bbs.path("USER.LST")), kind == "linked")
                # ALL: two of three users are long gone (the guard would warn).
                self.assertEqual(run_plain(["ESTIMATE", "ALL"], self.bbs.main, env=WHEN).status, 0)
                os.remove(self.bbs.path("USER.LST"))


class HoldersElsewhere(ScratchTest):
    """A node that reached USER.LST another way than the run: through a
    bind mount, from a mount namespace of its own (a container), through an
    overlay (a container's root), through another mount of a btrfs subvolume. It holds the same file, and the run
    must see it. Mounting needs CAP_SYS_ADMIN; where it is missing, the
    cases say skipped."""

    def setUp(self):
        super().setUp()
        self.undo = []

    def tearDown(self):
        for step in reversed(self.undo):
            subprocess.run(step, capture_output=True)
        super().tearDown()

    def mount(self, *args):
        os.makedirs(args[-1], exist_ok=True)
        if subprocess.run(["mount"] + list(args), capture_output=True).returncode != 0:
            self.skipTest(f"mount {' '.join(args[:-2])} failed (no CAP_SYS_ADMIN?): skipped")
        self.undo.append(["umount", "-l", args[-1]])
        return args[-1]

    def btrfs(self):
        """A btrfs with two subvolumes, a BBS in each, and the first
        subvolume mounted a second time on its own."""
        if hasattr(self, "made_btrfs"):
            return self.made_btrfs
        if not shutil.which("mkfs.btrfs"):
            self.skipTest("no mkfs.btrfs here: skipped")
        image = os.path.join(self.root, "btrfs.img")
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        subprocess.run(["mkfs.btrfs", "-q", image], check=True, capture_output=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if loop.returncode != 0:
            self.skipTest("no loop device (no CAP_SYS_ADMIN?): skipped")
        device = loop.stdout.strip()
        self.undo.append(["losetup", "-d", device])
        top = self.mount(device, os.path.join(self.root, "top"))
        for sub in ("one", "two"):
            subprocess.run(["btrfs", "-q", "subvolume", "create", os.path.join(top, sub)],
                           check=True)
            fx.Bbs(os.path.join(top, sub), fx.users(40))
        again = self.mount("-o", "subvol=one", device, os.path.join(self.root, "again"))
        self.made_btrfs = top, again
        return self.made_btrfs

    def test_overlay_whose_upper_layer_cannot_be_found(self):
        """The holder's overlay names its upper layer by a path that leads
        nowhere now (moved after the mount): it may be writing USER.LST, so
        the look fails rather than count it as nobody."""
        root = os.path.join(self.root, "before")
        bbs = fx.Bbs(root, fx.users(40))
        old = bbs.read("USER.LST")
        lower, work = os.path.join(self.root, "lower"), os.path.join(self.root, "work")
        os.makedirs(lower)
        os.makedirs(work)
        merged = self.mount("-t", "overlay", "overlay", "-o",
                            f"lowerdir={lower},upperdir={bbs.data},workdir={work}",
                            os.path.join(self.root, "merged"))
        node = holder(os.path.join(merged, "USER.LST"), "r+b")
        moved = os.path.join(self.root, "after")
        os.rename(root, moved)
        bbs = fx.Bbs(moved, write_users=False)
        try:
            r = run_plain(["PROCESS", "NOLOG"], bbs.main, env=WHEN)
        finally:
            stop(node)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertEqual(r.stderr, CANNOT_CHECK + b"No such file or directory\n")
        self.assertEqual(bbs.read("USER.LST"), old)

    def test_holder_seen_wherever_it_reached_the_file(self):
        data = os.path.join("BBS", "DATA", "USER.LST")
        for way in ("bind mount", "own mount namespace", "overlay with the data as its upper layer",
                    "btrfs subvolume mounted again", "same inode number in another btrfs subvolume"):
            with self.subTest(way=way):
                root = os.path.join(self.root, way.replace(" ", "-"))
                bbs = fx.Bbs(root, fx.users(40))
                prefix, held, status = (), None, 16
                if way == "bind mount":
                    held = os.path.join(self.mount("--bind", bbs.data, os.path.join(root, "X")),
                                        "USER.LST")
                elif way == "own mount namespace":
                    if not can_unshare():
                        self.skipTest("no mount namespace (no CAP_SYS_ADMIN): skipped")
                    where = os.path.join(root, "X")
                    os.makedirs(where)
                    prefix = ["unshare", "-m", "sh", "-c",
                              f"mount --bind '{bbs.data}' '{where}' && exec \"$@\"", "sh"]
                    held = os.path.join(where, "USER.LST")
                elif way.startswith("overlay"):
                    # A container's root: the overlay has a device of its own.
                    lower, work = os.path.join(root, "lower"), os.path.join(root, "work")
                    os.makedirs(lower)
                    os.makedirs(work)
                    merged = self.mount("-t", "overlay", "overlay", "-o",
                                        f"lowerdir={lower},upperdir={bbs.data},workdir={work}",
                                        os.path.join(root, "merged"))
                    held = os.path.join(merged, "USER.LST")
                    self.assertNotEqual(os.stat(held).st_dev, os.stat(bbs.path("USER.LST")).st_dev)
                else:
                    top, again = self.btrfs()
                    bbs = fx.Bbs(os.path.join(top, "one"), write_users=False)
                    if way.startswith("same inode"):
                        held, status = os.path.join(top, "two", data), 0
                        self.assertEqual(os.stat(held).st_ino, os.stat(bbs.path("USER.LST")).st_ino)
                    else:
                        held = os.path.join(again, data)
                old = bbs.read("USER.LST")
                node = holder(held, "r+b", prefix)
                if node is None:
                    self.skipTest(f"the holder could not start ({way}): skipped")
                try:
                    # ALL: two of three users are long gone (the guard would refuse the run).
                    r = run_plain(["PROCESS", "NOLOG", "ALL"], bbs.main, env=WHEN)
                finally:
                    stop(node)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                if status:
                    self.assertEqual(r.stderr, HELD % node.pid)
                    self.assertEqual(bbs.read("USER.LST"), old)
                else:  # another file altogether, which only shares the number
                    self.assertEqual(r.stderr, b"")
                    self.assertNotEqual(bbs.read("USER.LST"), old)


@unittest.skipUnless(setpriv_usable(), "needs root and setpriv to run as other accounts")
class OtherAccounts(ScratchTest):
    """The BBS's account is daemon (uid 1, in its own group 1 only); the
    sysop's is bin (uid 2), a member of the groups 1 and 2. The clock is not faked here (a
    faked clock needs shared memory of the test's account): every user is
    long gone by now, so each PROCESS run carries ALL, which the guard
    against a wrong clock would refuse otherwise."""

    def make(self, mode, group=1, owner=1):
        os.chmod(self.root, 0o755)
        self.bbs = fx.Bbs(self.root, fx.users(40))
        self.old = self.bbs.read("USER.LST")
        for d in (self.bbs.main, self.bbs.data):
            os.chown(d, 1, group)
            os.chmod(d, 0o775)
        os.chown(self.bbs.path("USER.LST"), owner, group)
        os.chmod(self.bbs.path("USER.LST"), mode)

    def test_run_by_another_account_is_refused_before_the_pass(self):
        """A sysop in the board's group could trim it, but the new file would
        be the sysop's, which a board run without its supplementary groups
        may not open: refused before anything is made."""
        member = ["setpriv", "--reuid=2", "--regid=2", "--groups=1,2"]
        belongs = (USER_LST + b" belongs to daemon; run as daemon or as root so that it keeps "
                   b"its owner\n")
        denied = b"Error opening " + USER_LST + b" - Reason: Permission denied\n"
        for mode, group, message in (
                (0o660, 1, belongs),   # the BBS's own group
                (0o660, 2, belongs),   # a group the BBS is not in
                (0o600, 1, denied)):   # the member may not write it at all
            with self.subTest(mode=oct(mode), group=group):
                self.make(mode, group)
                r = run_plain(["PROCESS", "NOLOG", "ALL"], self.bbs.main, prefix=member)
                self.assertEqual(r.status, 16, r.stdout + r.stderr)
                self.assertEqual(r.stderr, message)
                st = os.stat(self.bbs.path("USER.LST"))
                self.assertEqual((st.st_mode & 0o777, st.st_uid, st.st_gid), (mode, 1, group))
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])
                subprocess.run(["rm", "-rf", self.bbs.main])

    def test_run_that_may_not_look_into_the_owners_programs(self):
        """The BBS's own program holds USER.LST. Root sees it, and so does the
        BBS's own account; a run that may not look into the BBS account's
        programs is refused all the same, since the system's lease says
        that someone writes the file."""
        unnamed = USER_LST + b" is open for writing by a program the scan cannot name\n"
        for who, prefix, status in (
                ("root", [], 16),
                # The system's lease says someone writes: refused all the same.
                ("root without CAP_SYS_PTRACE",
                 ["setpriv", "--bounding-set=-sys_ptrace", "--inh-caps=-sys_ptrace"], 16),
                ("the BBS's own account", ["setpriv", "--reuid=1", "--regid=1", "--init-groups"], 16)):
            with self.subTest(run_by=who):
                self.make(0o664)
                node = holder(self.bbs.path("USER.LST"), "r+b",
                              ["setpriv", "--reuid=1", "--regid=1", "--clear-groups"])
                try:
                    r = run_plain(["PROCESS", "NOLOG", "ALL"], self.bbs.main, prefix=prefix)
                finally:
                    stop(node)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertEqual(r.stderr, unnamed if "CAP" in who else HELD % node.pid)
                self.assertEqual(self.bbs.read("USER.LST"), self.old)
                subprocess.run(["rm", "-rf", self.bbs.main])

    def test_root_that_cannot_give_the_file_back_to_its_owner(self):
        """Root works as the BBS's account, who makes the new file; USER.LST
        is the sysop's, shared with the BBS through its group."""
        self.make(0o660, owner=2)
        r = run_plain(["PROCESS", "NOLOG", "ALL"], self.bbs.main,
                      prefix=["setpriv", "--bounding-set=-chown", "--inh-caps=-chown"])
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertEqual(r.stderr,
                         b"C:\\BBS\\DATA\\USER.L$T would lock its owner (uid 2) out; not replaced\n")
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_own_program_that_cannot_be_looked_into(self):
        """The BBS's account runs it while one of its own programs, not
        dumpable, has USER.LST open: said in yellow, naming that program."""
        self.make(0o644)
        code = ("import ctypes, time\nctypes.CDLL(None).prctl(4, 0)  # PR_SET_DUMPABLE\n"
                "f = open(PATH, 'rb')\nprint('open', flush=True)\ntime.sleep(600)\n")
        as_bbs = ["setpriv", "--reuid=1", "--regid=1", "--init-groups"]
        node = started(code, self.bbs.path("USER.LST"), as_bbs)
        self.assertIsNotNone(node)
        try:
            r = run_plain(["PROCESS", "NOLOG", "ALL"], self.bbs.main, prefix=as_bbs)
        finally:
            stop(node)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, b"Cannot see which files python3 (pid %d) has open; make sure "
                         b"it does not hold " % node.pid + USER_LST + b"\n")

    def test_lock_taken_by_another_account(self):
        """Any account that may read the data directory can lock it: the
        refusal names that program and its account."""
        self.make(0o644)
        locker = subprocess.Popen(
            ["setpriv", "--reuid=2", "--regid=2", "--clear-groups", sys.executable, "-c",
             f"import fcntl, os, time\nfcntl.flock(os.open({self.bbs.data!r}, os.O_RDONLY), "
             "fcntl.LOCK_EX)\nprint('locked', flush=True)\ntime.sleep(600)"],
            stdout=subprocess.PIPE)
        try:
            self.assertEqual(locker.stdout.readline(), b"locked\n")
            for mode in ("PROCESS", "ESTIMATE"):
                r = run_plain([mode], self.bbs.main)
                self.assertEqual(r.status, 16, r.stdout + r.stderr)
                self.assertEqual(r.stderr, USER_LST + b" is locked by python3 (pid %d, uid 2)\n"
                                 % locker.pid)
        finally:
            locker.stdout.close()
            stop(locker)
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])

    def test_report_link_planted_by_another_account(self):
        """Root's run works as the BBS's account: even root's own link leads
        only where that account may write."""
        for owner, victim_owner, status in ((1, 0, 12), (0, 0, 12), (0, 1, 0)):
            with self.subTest(link_owner=owner, file_owner=victim_owner):
                self.make(0o644)
                victim = os.path.join(self.root, "victim")
                with open(victim, "wb") as f:
                    f.write(b"precious\n")
                os.chown(victim, victim_owner, victim_owner)
                link = os.path.join(self.bbs.main, "ROSTRIM.LOG")
                os.symlink(victim, link)
                os.lchown(link, owner, owner)
                r = run_plain(["PROCESS", "ALL"], self.bbs.main)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertEqual(r.stderr,
                                     b"Error opening ROSTRIM.LOG - Reason: Permission denied\n")
                    self.assertEqual(self.bbs.read("victim", self.root), b"precious\n")
                    self.assertEqual(self.bbs.read("USER.LST"), self.old)
                else:
                    self.assertIn(b"Processing Totals", self.bbs.read("victim", self.root))
                subprocess.run(["rm", "-rf", self.bbs.main, victim])


if __name__ == "__main__":
    unittest.main()
