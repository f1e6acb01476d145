"""A board on a USB disk as sysops carry them: exFAT, through FUSE.

Its files spelled in lower case (bbs/data/user.lst), as a disk formatted
elsewhere may carry them: on a file system without letter case a FUSE
daemon may serve USER.LST and user.lst as two files with caches of their
own, so the run must use the disk's own spelling, or the board's writes and
the run's part ways. A case-sensitive file system is the control. And with
no hard links there, a backup is a whole copy, which must fit too."""

import os
import shutil
import struct
import subprocess
import unittest

import bbsfixture as fx
from term import ScratchTest, faked, run_plain

WHEN = faked("1991-11-06 14:05:00")
R = fx.RECORD
CALLS_AT = 2059
REGULAR = 40  # a user who calls: the board updates the record in place


def board(users=60):
    """Two of every three users long gone; user 40 a regular with 45 calls."""
    recs = [fx.record_zero()]
    for i in range(1, users):
        if i == REGULAR:
            recs.append(fx.user(name="REGULAR", last_on="11/01/91", calls=45))
        else:
            recs.append(fx.user(name=f"U{i}", last_on="01/01/90" if i % 3 else "11/01/91"))
    return recs


def calls_of(data, index):
    return struct.unpack_from("<h", data, index * R + CALLS_AT)[0]


def deleted(data, index):
    return bool(data[index * R + 406] & 0x02)


def mount_exfat(image, at, size):
    """An exFAT image mounted through exfat-fuse, by way of a loop device;
    the loop device, or None with the reason where it cannot be done."""
    for tool in ("mkfs.exfat", "mount.exfat-fuse", "losetup"):
        if not shutil.which(tool, path="/usr/sbin:/sbin:/usr/bin:/bin"):
            return None, f"{tool} is missing (scripts/deps installs exfatprogs and exfat-fuse)"
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        return None, "FUSE needs root and /dev/fuse here"
    with open(image, "wb") as f:
        f.truncate(size)
    if subprocess.run(["mkfs.exfat", image], capture_output=True).returncode:
        return None, "mkfs.exfat failed"
    loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
    if loop.returncode:
        return None, "no loop device: " + loop.stderr.strip()
    dev = loop.stdout.strip()
    os.makedirs(at, exist_ok=True)
    r = subprocess.run(["mount.exfat-fuse", dev, at], capture_output=True, text=True)
    if r.returncode:
        subprocess.run(["losetup", "-d", dev], capture_output=True)
        return None, "exfat-fuse cannot mount here: " + (r.stderr.strip() or r.stdout.strip())
    return dev, None


def unmount(at):
    subprocess.run(["umount", at], capture_output=True)


class ExfatDisk(ScratchTest):
    """A mounted exFAT image, or the case skipped with the reason."""

    mounted = None

    def exfat(self, size=16 << 20):
        image, at = os.path.join(self.root, "usb.img"), os.path.join(self.root, "usb")
        dev, why = mount_exfat(image, at, size)
        if not dev:
            self.skipTest(why)
        self.mounted = (dev, at)
        return dev, at

    def tearDown(self):
        if self.mounted:
            unmount(self.mounted[1])
            subprocess.run(["losetup", "-d", self.mounted[0]], capture_output=True)
        super().tearDown()


class RoomForACopy(ExfatDisk):

    def test_a_backup_copy_must_fit_where_there_are_no_hard_links(self):
        """USER.LST fits once more, not twice: NOBACKUP goes through, BACKUP
        (the new file and a copy of the old) is refused before either."""
        _, at = self.exfat()
        users = [fx.user(name=f"U{i}", last_on="01/01/90" if i % 3 else "11/01/91")
                 for i in range(1, 3000)]
        bbs = fx.Bbs(at, users)
        old = bbs.read("USER.LST")
        v = os.statvfs(at)
        block, free = v.f_frsize, v.f_bavail * v.f_frsize
        taken = -(-len(old) // block) * block
        self.assertTrue(taken < free < 2 * taken, (taken, free))
        r = run_plain(["PROCESS", "BACKUP", "NOLOG", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 20, r.stdout + r.stderr)
        self.assertEqual(r.stderr, b"Not enough room for C:\\BBS\\DATA\\USER.L$T: " +
                         f"{2 * taken // 1024} KB needed, {free // 1024} KB free\n".encode())
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        self.assertEqual(bbs.read("USER.LST"), old)
        r = run_plain(["PROCESS", "NOBACKUP", "NOLOG", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])


class LowerCaseBoard(ExfatDisk):

    def make_board(self, root):
        self.main = os.path.join(root, "bbs")
        self.data = os.path.join(self.main, "data")
        os.makedirs(self.data)
        with open(os.path.join(self.main, "status.dat"), "wb") as f:
            f.write(fx.status_dat("C:\\BBS\\DATA\\"))
        self.lst = os.path.join(self.data, "user.lst")
        with open(self.lst, "wb") as f:
            f.write(b"".join(board()))

    def board_calls(self):
        """The regular calls again: the board writes the record in place,
        by its own spelling, as a node does."""
        with open(self.lst, "r+b") as f:
            f.seek(REGULAR * R + CALLS_AT)
            f.write(struct.pack("<h", 99))

    def nights(self, remount=None):
        """PROCESS BACKUP, the board's update, RESTORE, the next night: the
        update is in every file the board reads after it, and the names
        keep the disk's spelling."""
        r = run_plain(["PROCESS", "BACKUP", "ALL"], self.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.board_calls()
        r = run_plain(["RESTORE"], self.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertIn(b"Users Restored this run   =   39", r.stdout)
        if remount:
            remount()  # what is on the disk, not in a cache
        with open(self.lst, "rb") as f:
            restored = f.read()
        self.assertEqual(calls_of(restored, REGULAR), 99)
        self.assertFalse(any(deleted(restored, i) for i in range(1, 60)))
        r = run_plain(["PROCESS", "ALL"], self.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertIn(b"Users Deleted in this run =   39", r.stdout)
        if remount:
            remount()
        with open(self.lst, "rb") as f:
            trimmed = f.read()
        self.assertEqual(calls_of(trimmed, REGULAR), 99)
        self.assertEqual(sum(deleted(trimmed, i) for i in range(1, 60)), 39)
        names = os.listdir(self.data)
        self.assertIn("user.lst", names)
        self.assertNotIn("USER.LST", names)
        self.assertEqual(sorted(os.listdir(self.main)), ["ROSTRIM.LOG", "data", "status.dat"])

    def test_case_sensitive_file_system(self):
        self.make_board(self.root)
        self.nights()

    def test_exfat_through_fuse(self):
        dev, at = self.exfat()

        def remount():
            unmount(at)
            self.assertEqual(subprocess.run(["mount.exfat-fuse", dev, at],
                                            capture_output=True).returncode, 0)
        self.make_board(at)
        self.nights(remount)


if __name__ == "__main__":
    unittest.main()
