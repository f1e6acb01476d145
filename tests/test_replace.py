"""The replacement among files that others may touch: leftovers planted by
another account, a second name of USER.LST, a data directory moved during
the pass, the attributes and modes the new file must keep on file systems
with and without them. USER.LST must come through whole, and a refusal
must leave the data directory as it was."""

import os
import shutil
import subprocess
import time
import unittest

import bbsfixture as fx
from term import (STRACE, ScratchTest, faked, finish_plain, run_plain, slowed, start_plain,
                  setpriv_usable, strace_usable, wait_for)

WHEN = faked("1991-11-06 14:05:00")
DATA = b"C:\\BBS\\DATA\\"
NOT_REPLACED = DATA + b"USER.LST not replaced; no user was deleted"


def as_account(uid, script, cwd):
    """A shell line run by another account, as that account's own program would."""
    subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                    "sh", "-c", script], cwd=cwd, check=True)


@unittest.skipUnless(setpriv_usable(), "needs root and setpriv to plant files as another account")
class PlantedLeftovers(ScratchTest):
    """The usual layout of a root job over a BBS tree: the board runs as
    daemon (uid 1), which owns USER.LST; the data directory is root's and
    sticky, as /tmp, and anyone may make names in it. sys (uid 3) owns
    neither, and no run of ours can have made a file of its."""

    def make(self):
        os.chmod(self.root, 0o755)
        # Two of every three users long gone: the PROCESS runs that would
        # trim carry ALL, which the guard against a wrong clock would refuse
        # otherwise.
        self.bbs = fx.Bbs(self.root, fx.users(40))
        os.chmod(self.bbs.data, 0o1777)
        os.chown(self.bbs.path("USER.LST"), 1, 1)
        self.old = self.bbs.read("USER.LST")

    def test_a_backup_planted_by_another_account_is_refused(self):
        for planter, status in ((3, 16), (1, 0)):
            with self.subTest(planter=planter):
                self.make()
                as_account(planter, "printf owned > 'USER.B$K'", self.bbs.data)
                r = run_plain(["PROCESS", "NOBACKUP", "ALL"], self.bbs.main, env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertEqual(r.stderr, DATA + b"USER.B$K was not left by a ROSTRIM run; "
                                     b"move it away and run again\n")
                    self.assertEqual(fx.listing(self.bbs.data), ["USER.B$K", "USER.LST"])
                    self.assertEqual(self.bbs.read("USER.LST"), self.old)
                    self.assertEqual(self.bbs.read("USER.B$K"), b"owned")
                    self.assertEqual(fx.last_lines(self.bbs.read("ROSTRIM.LOG", self.bbs.main), 2),
                                     [DATA + b"USER.B$K was not left by a ROSTRIM run; move it "
                                      b"away and run again", NOT_REPLACED])
                else:
                    # The BBS's own account may run us: its file counts, and
                    # is the only copy of the file before a stopped swap.
                    self.assertIn(DATA + b"USER.B$K was left by a stopped run; it is now " + DATA +
                                  b"USER.BAK", r.stderr)
                    self.assertEqual(self.bbs.read("USER.BAK"), b"owned")
                    self.assertEqual(fx.listing(self.bbs.data), ["USER.BAK", "USER.LST"])
                subprocess.run(["rm", "-rf", self.bbs.main])

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_a_backup_planted_after_the_judging_is_refused(self):
        """Another account times its USER.B$K to the removal of USER.B$C,
        which it made large to have the time: only the file judged may
        become USER.BAK."""
        self.make()
        with open(self.bbs.path("USER.BAK"), "wb") as f:
            f.write(b"older")
        as_account(3, ": > 'USER.B$C'", self.bbs.data)
        # The run's first removal is that of USER.B$C.
        held = [STRACE, "-o", "/dev/null", "-e", "trace=unlinkat",
                "-e", "inject=unlinkat:delay_enter=1000000:when=1"] + \
            [a for k, v in WHEN.items() for a in ("-E", f"{k}={v}")]
        run = start_plain(["PROCESS", "NOBACKUP", "ALL"], self.bbs.main, prefix=held)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        time.sleep(0.5)
        as_account(3, "printf planted > 'USER.B$K'", self.bbs.data)
        r = finish_plain(run)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertEqual(r.stderr, DATA + b"USER.B$K was not left by a ROSTRIM run; "
                         b"move it away and run again\n")
        self.assertEqual(self.bbs.read("USER.BAK"), b"older")
        self.assertEqual(self.bbs.read("USER.B$K"), b"planted")
        self.assertEqual(self.bbs.read("USER.LST"), self.old)

    def test_a_second_spelling_of_the_user_file_is_refused(self):
        """A board whose files are in lower case: another account's USER.LST
        beside user.lst would be matched first, trimmed, and would lend its
        owner to the judging of that account's USER.B$K."""
        self.make()
        os.rename(self.bbs.path("USER.LST"), self.bbs.path("user.lst"))
        as_account(3, "printf fake > USER.LST; printf planted > 'USER.B$K'", self.bbs.data)
        before = {n: self.bbs.read(n) for n in fx.listing(self.bbs.data)}
        for mode in ("ESTIMATE", "PROCESS"):
            with self.subTest(mode=mode):
                r = run_plain([mode, "BACKUP"] if mode == "PROCESS" else [mode], self.bbs.main, env=WHEN)
                self.assertEqual(r.status, 16, r.stdout + r.stderr)
                self.assertEqual(r.stderr, DATA + b"USER.LST is spelled two ways in its folder "
                                 b"(letter case); keep one and run again\n")
                self.assertEqual({n: self.bbs.read(n) for n in fx.listing(self.bbs.data)}, before)

    def test_a_planted_new_file_is_no_sign_of_where_a_run_stopped(self):
        """A run stopped between its two renames left the old file as USER.B$K;
        another account's empty USER.L$T beside it must not make the next run
        throw that only copy away."""
        self.make()
        new = self.old[:fx.RECORD] + b"\x01" + self.old[fx.RECORD + 1:]
        os.rename(self.bbs.path("USER.LST"), self.bbs.path("USER.B$K"))
        self.bbs.write_user_file(new)
        os.chown(self.bbs.path("USER.LST"), 1, 1)
        as_account(3, ": > 'USER.L$T'", self.bbs.data)
        r = run_plain(["PROCESS", "NOBACKUP", "ALL"], self.bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertIn(DATA + b"USER.B$K was left by a stopped run; it is now " + DATA + b"USER.BAK",
                      r.stderr)
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.BAK", "USER.LST"])


class StoppedRunsBackup(ScratchTest):

    def test_a_copy_equal_to_the_user_file_goes_whatever_is_beside_it(self):
        """A whole copy made before the first rename is the user file itself:
        removed, with or without a USER.L$T, and the earlier backup kept."""
        for new_file in (False, True):
            with self.subTest(new_file_there=new_file):
                bbs = fx.Bbs(os.path.join(self.root, str(new_file)), fx.users(20))
                old = bbs.read("USER.LST")
                for name, data in (("USER.B$K", old), ("USER.BAK", b"earlier")) + \
                        ((("USER.L$T", b"half"),) if new_file else ()):
                    with open(bbs.path(name), "wb") as f:
                        f.write(data)
                # ALL: two of three users are long gone (the guard would refuse the run).
                r = run_plain(["PROCESS", "NOBACKUP", "ALL"], bbs.main, env=WHEN)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertNotIn(b"stopped run", r.stdout)
                self.assertEqual(fx.listing(bbs.data), ["USER.BAK", "USER.LST"])
                self.assertEqual(bbs.read("USER.BAK"), b"earlier")


    def test_a_leftover_that_cannot_be_put_right_comes_before_the_user_file(self):
        """Removing a stopped run's file fails: status 20, before USER.LST is
        looked at, so a missing USER.LST is not what is told. A backup that
        is not a file, where a stopped run's USER.B$K must become the newest
        backup, is refused before anything is moved (16)."""
        for left, blocked, status, failure in (
                ("USER.B$C", None, 20, b"Error deleting " + DATA + b"USER.B$C - Reason: Is a directory\n"),
                ("USER.B$K", "USER.BAK", 16, DATA + b"USER.BAK is not a regular file; move it away")):
            with self.subTest(left=left):
                bbs = fx.Bbs(os.path.join(self.root, left), fx.users(5), write_users=False)
                # A directory with something in it stands where the name must go.
                os.makedirs(os.path.join(bbs.path(blocked or left), "inside"))
                if blocked:
                    with open(bbs.path(left), "wb") as f:
                        f.write(b"the file before")
                r = run_plain(["PROCESS", "NOBACKUP"], bbs.main, env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertTrue((r.stdout + r.stderr).rstrip().endswith(failure.rstrip()), r.stdout + r.stderr)
                self.assertTrue(os.path.isdir(os.path.join(bbs.path(blocked or left), "inside")))
                if blocked:
                    self.assertEqual(bbs.read(left), b"the file before")


class OneName(ScratchTest):

    def test_user_file_with_a_second_name(self):
        """Another node's directory links the same file: PROCESS would split
        it in two, so it refuses; ESTIMATE reads it as before."""
        bbs = fx.Bbs(self.root, fx.users(20))
        old = bbs.read("USER.LST")
        other = os.path.join(self.root, "NODE2")
        os.makedirs(other)
        os.link(bbs.path("USER.LST"), os.path.join(other, "USER.LST"))
        for mode, status in (("PROCESS", 16), ("ESTIMATE", 0)):
            with self.subTest(mode=mode):
                # ALL: two of three users are long gone, which the guard
                # against a wrong clock would warn of; the second name is the point.
                r = run_plain([mode, "BACKUP", "ALL"], bbs.main, env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertEqual(r.stderr, DATA + b"USER.LST has other names (hard links); "
                                     b"not replaced\n")
                self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                self.assertEqual(os.stat(bbs.path("USER.LST")).st_nlink, 2)
                self.assertTrue(os.path.samefile(bbs.path("USER.LST"), os.path.join(other, "USER.LST")))
                self.assertEqual(bbs.read("USER.LST"), old)


@unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
class MovedDataDirectory(ScratchTest):

    def test_data_directory_moved_during_the_pass(self):
        """Moved aside and a copy of USER.LST put in its place while the pass
        runs: no swap in either, and the new file goes from where it was made."""
        for backup in ("NOBACKUP", "BACKUP"):
            with self.subTest(backup=backup):
                bbs = fx.Bbs(os.path.join(self.root, backup), fx.users(600))
                old = bbs.read("USER.LST")
                # ALL: two of three users are long gone (the guard would refuse the run).
                run = start_plain(["PROCESS", backup, "ALL"], bbs.main,
                                  prefix=slowed(bbs.path("USER.LST"), 0.3, env=WHEN))
                self.addCleanup(lambda: run.poll() is None and run.kill())
                wait_for(lambda: bbs.exists("USER.L$T") or run.poll() is not None)
                self.assertIsNone(run.poll(), "still in its pass")
                aside = bbs.data + ".aside"
                os.rename(bbs.data, aside)
                os.makedirs(bbs.data)
                shutil.copyfile(os.path.join(aside, "USER.LST"), bbs.path("USER.LST"))
                r = finish_plain(run)
                self.assertEqual(r.status, 20, r.stdout + r.stderr)
                self.assertEqual(r.stderr, DATA + b"USER.LST changed during the run; not replaced\n")
                for d in (aside, bbs.data):
                    self.assertEqual(fx.listing(d), ["USER.LST"], d)
                    self.assertEqual(bbs.read("USER.LST", d), old)
                self.assertEqual(fx.last_lines(bbs.read("ROSTRIM.LOG", bbs.main), 2),
                                 [DATA + b"USER.LST changed during the run; not replaced", NOT_REPLACED])


def user_xattrs_work(path):
    probe = os.path.join(path, "probe")
    open(probe, "wb").close()
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


class Attributes(ScratchTest):
    """Samba keeps the DOS attributes its DOS clients see in user.DOSATTRIB;
    tmpfs has user attributes only from Linux 6.6, so the case runs where
    the scratch directory has them, or on an ext4 loop image."""

    def setUp(self):
        super().setUp()
        self.where = self.root
        self.mounted = None
        if not user_xattrs_work(self.root):
            self.where = os.path.join(self.root, "ext4")
            image = os.path.join(self.root, "ext4.img")
            made = os.geteuid() == 0 and shutil.which("mkfs.ext4") and subprocess.run(
                ["mkfs.ext4", "-q", image, "8M"], capture_output=True).returncode == 0
            os.makedirs(self.where)
            if not made or subprocess.run(["mount", "-o", "loop", image, self.where],
                                          capture_output=True).returncode != 0:
                self.skipTest("no file system with user attributes here: skipped")
            self.mounted = self.where

    def tearDown(self):
        if self.mounted:
            subprocess.run(["umount", self.mounted], check=False)
        super().tearDown()

    def test_user_attributes_go_with_the_file_and_its_backup(self):
        dosattrib = b"0x21"  # archive, read-only to the DOS side
        for faults in ([], ["linkat:error=EPERM"]):  # the backup a link, or a copy
            if faults and not strace_usable():
                continue
            with self.subTest(backup="copy" if faults else "link"):
                bbs = fx.Bbs(os.path.join(self.where, str(len(faults))), fx.users(20))
                old = bbs.read("USER.LST")
                os.setxattr(bbs.path("USER.LST"), "user.DOSATTRIB", dosattrib)
                os.setxattr(bbs.path("USER.LST"), "user.empty", b"")
                prefix = [STRACE, "-o", "/dev/null", "-e", "trace=linkat"] + \
                    [a for f in faults for a in ("-e", "inject=" + f)] if faults else []
                # ALL: two of three users are long gone (the guard would refuse the run).
                r = run_plain(["PROCESS", "BACKUP", "ALL"], bbs.main, env=WHEN, prefix=prefix)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertNotEqual(bbs.read("USER.LST"), old)
                for name in ("USER.LST", "USER.BAK"):
                    self.assertEqual(os.getxattr(bbs.path(name), "user.DOSATTRIB"), dosattrib, name)
                    self.assertEqual(os.getxattr(bbs.path(name), "user.empty"), b"", name)

    @unittest.skipUnless(strace_usable(), "strace cannot inject faults here")
    def test_failing_attribute_calls(self):
        """No attributes on the file system is no failure; any other error
        stops the run before the second pass, as an access list's does."""
        for fault, status in (("flistxattr:error=EOPNOTSUPP", 0), ("fsetxattr:error=EOPNOTSUPP", 0),
                              ("flistxattr:error=EIO", 20), ("fgetxattr:error=EIO", 20)):
            with self.subTest(fault=fault):
                bbs = fx.Bbs(os.path.join(self.where, fault.split(":")[0] + fault[-3:]), fx.users(20))
                old = bbs.read("USER.LST")
                os.setxattr(bbs.path("USER.LST"), "user.DOSATTRIB", b"0x20")
                # ALL: two of three users are long gone (the guard would refuse the run).
                r = run_plain(["PROCESS", "ALL"], bbs.main, env=WHEN,
                              prefix=[STRACE, "-o", "/dev/null", "-e", "trace=" + fault.split(":")[0],
                                      "-e", "inject=" + fault])
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertEqual(r.stderr, b"Error copying the access of USER.LST to " + DATA +
                                     b"USER.L$T - Reason: Input/output error\n")
                    self.assertEqual(bbs.read("USER.LST"), old)
                    self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                else:
                    self.assertNotEqual(bbs.read("USER.LST"), old)


@unittest.skipUnless(strace_usable(), "strace cannot inject faults here")
class FileSystemsWithoutModes(ScratchTest):
    """A FUSE FAT mount refuses chmod (ENOSYS, or EPERM elsewhere), and
    shows one mode for every file; owners likewise."""

    def test_refused_mode_and_owner_calls(self):
        calls = "fchmod,chmod,fchmodat,fchown,chown,fchownat"
        for mode, backup, error, status in ((0o600, "NOBACKUP", "ENOSYS", 0),
                                            (0o600, "BACKUP", "EPERM", 0),
                                            (0o644, "NOBACKUP", "EPERM", 20)):
            with self.subTest(mode=oct(mode), backup=backup, error=error):
                bbs = fx.Bbs(os.path.join(self.root, f"{mode}{backup}"), fx.users(20))
                old = bbs.read("USER.LST")
                os.chmod(bbs.path("USER.LST"), mode)
                # The backup a copy, which takes the mode as the new file does.
                faults = [f"{c}:error={error}" for c in calls.split(",")] + \
                    (["linkat:error=EPERM"] if backup == "BACKUP" else [])
                # ALL: two of three users are long gone (the guard would refuse the run).
                r = run_plain(["PROCESS", backup, "ALL"], bbs.main, env=WHEN,
                              prefix=[STRACE, "-o", "/dev/null", "-e", f"trace={calls},linkat"] +
                              [a for f in faults for a in ("-e", "inject=" + f)])
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertEqual(r.stderr, b"Error copying the access of USER.LST to " + DATA +
                                     b"USER.L$T - Reason: Operation not permitted\n")
                    self.assertEqual(bbs.read("USER.LST"), old)
                    self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                    continue
                self.assertNotEqual(bbs.read("USER.LST"), old)
                self.assertEqual(os.stat(bbs.path("USER.LST")).st_mode & 0o7777, mode)
                if backup == "BACKUP":
                    self.assertEqual(bbs.read("USER.BAK"), old)
                    self.assertEqual(os.stat(bbs.path("USER.BAK")).st_mode & 0o7777, mode)


if __name__ == "__main__":
    unittest.main()
