"""What a refused or warned run tells the sysop, word for word: each line
says what is true and what to do about it, in the board's own setting
(another account, a mount without owners, a read-only mount, a zone)."""

import os
import shutil
import subprocess
import unittest

import bbsfixture as fx
from term import ScratchTest, faked, run_plain, setpriv_usable

WHEN = faked("1991-11-06 14:05:00")
DAEMON, BIN_ACCOUNT = 1, 2  # daemon and bin: accounts with no login of their own


def as_uid(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


def in_mount_namespace(script, after="true"):
    """A prefix running the program after script, in a mount namespace of
    its own, and then after, with the program's status kept."""
    return ["unshare", "-m", "sh", "-c",
            script + ' || exit 99; "$@"; status=$?; ' + after + '; exit $status', "sh"]


def can_unshare():
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


class Messages(ScratchTest):
    """One case a message: the board as the sysop has it, the command line,
    and what the run says on standard error, whole."""

    def board(self, name, users=None):
        """One user, long gone: the zones' runs say ALL, for the guard."""
        os.chmod(self.root, 0o755)
        return fx.Bbs(os.path.join(self.root, name), users or [fx.user(last_on="01/01/90")])

    def give_to(self, bbs, uid, *dirs):
        if not setpriv_usable():
            self.skipTest("needs root and setpriv to run as another account")
        os.chmod(bbs.root, 0o755)
        for d in dirs:
            os.chown(d, uid, uid)
        os.chown(os.path.join(bbs.main, "STATUS.DAT"), uid, uid)

    # Each gives the prefix the run needs, or skips.
    def root_owns_the_user_file(self, bbs):
        self.give_to(bbs, DAEMON, bbs.main, bbs.data)
        os.chmod(bbs.path("USER.LST"), 0o666)  # anyone may write it; only root can give it away
        return as_uid(DAEMON)

    def another_account_owns_the_log(self, bbs):
        self.give_to(bbs, DAEMON, bbs.main, bbs.data)
        for d in (bbs.main, bbs.data):
            os.chmod(d, 0o777)
        os.chown(bbs.path("USER.LST"), BIN_ACCOUNT, BIN_ACCOUNT)
        log = os.path.join(bbs.main, "ROSTRIM.LOG")
        open(log, "wb").close()
        os.chown(log, DAEMON, DAEMON)
        return as_uid(BIN_ACCOUNT)

    def read_only_user_file(self, bbs):
        os.chmod(bbs.path("USER.LST"), 0o444)
        return []

    def read_only_mount(self, bbs):
        if not can_unshare():
            self.skipTest("needs a mount namespace")
        return in_mount_namespace(f'mount --bind -o ro "{bbs.data}" "{bbs.data}"')

    def exfat_mount(self, bbs):
        """The data directory on exFAT mounted without uid= and gid=, as
        root's mount of a stick is: every file root's, whoever runs."""
        mkfs, fuse = shutil.which("mkfs.exfat", path="/usr/sbin:/sbin"), \
            shutil.which("mount.exfat-fuse", path="/usr/sbin:/sbin")
        if not (setpriv_usable() and can_unshare() and mkfs and fuse):
            self.skipTest("needs root, a mount namespace, mkfs.exfat and exfat-fuse")
        image = os.path.join(bbs.root, "exfat.img")
        subprocess.run(["truncate", "-s", "8M", image], check=True)
        subprocess.run([mkfs, image], check=True, capture_output=True)
        kept = os.path.join(bbs.root, "USER.LST")
        os.rename(bbs.path("USER.LST"), kept)
        os.chmod(bbs.main, 0o777)
        # Unmounted after the run: the file system's own program ends with it.
        return in_mount_namespace(
            f'loop=$(/usr/sbin/losetup -f --show "{image}") && '
            f'{fuse} -o allow_other "$loop" "{bbs.data}" >/dev/null && '
            f'cp "{kept}" "{bbs.data}/USER.LST"',
            f'umount "{bbs.data}"; /usr/sbin/losetup -d "$loop"') + as_uid(DAEMON)

    def test_each_message_says_what_is_true_and_what_to_do(self):
        user_lst = "C:\\BBS\\DATA\\USER.LST"
        cases = [
            ("the user file of root, run by another account", self.root_owns_the_user_file,
             ["PROCESS"], {}, 16,
             f"{user_lst} belongs to root; run as root so that it keeps its owner\n"),
            ("a log of another account", self.another_account_owns_the_log, ["PROCESS"], {}, 12,
             "Error opening ROSTRIM.LOG - Reason: Permission denied\n"
             "ROSTRIM.LOG belongs to daemon; run as daemon (sudo -u daemon) or as root.\n"),
            ("a read-only user file", self.read_only_user_file, ["PROCESS"], {}, 16,
             f"Error opening {user_lst} - Reason: Permission denied\n"
             f"{user_lst} ({{data}}/USER.LST) is read-only (the DOS read-only attribute); clear "
             "it (chmod u+w, or ATTRIB -R in DOS) and run again.\n"),
            ("a read-only mount", self.read_only_mount, ["PROCESS"], {}, 16,
             f"Error opening {user_lst} - Reason: Read-only file system\n"
             "The data directory C:\\BBS\\DATA\\ ({data}) cannot be written: the file system is "
             "mounted read-only; remount it read-write and run again.\n"),
            ("exFAT mounted without owners", self.exfat_mount, ["PROCESS"], {}, 16,
             f"{user_lst} belongs to root; mount it with uid= and gid= of daemon, or run as root\n"),
            ("a rule's value with a blank after it", None, ["PROCESS", "RULE3=30 "], {}, 4,
             "ERROR! RULE3 takes DAYS (1 to 32767) or OFF: '30 '\n"),
            ("a zone more than a day off", None, ["ESTIMATE", "ALL"], {"TZ": "EST25EDT"}, 0,
             "TZ=EST25EDT is not of the form EST5EDT; the run uses EST5EDT\n"),
            ("a zone of 99 hours", None, ["ESTIMATE", "ALL"], {"TZ": "EST99"}, 0,
             "TZ=EST99 is not of the form EST5EDT; the run uses EST5EDT\n"),
            ("a zone with a leading zero", None, ["ESTIMATE", "ALL"], {"TZ": "EST005EDT"}, 0, ""),
            ("a parameter of other letters, as code page 437 shows its bytes", None,
             ["PROCESS", "\u00e9t\u00e9"], {}, 4,
             "ERROR! Invalid Parameter: \u251c\u2310T\u251c\u2310\n"),
        ]
        for n, (what, setup, params, env, status, stderr) in enumerate(cases):
            with self.subTest(what):
                bbs = self.board(str(n))
                prefix = setup(bbs) if setup else []
                r = run_plain(params, bbs.main, env=env, prefix=prefix)
                if r.status == 99:  # in_mount_namespace's own
                    self.skipTest(f"the mount could not be made: {r.stderr!r}")
                self.assertEqual((r.status, r.stderr.decode()),
                                 (status, stderr.format(data=bbs.data)), r.stdout)

    def test_the_way_backs_totals_and_reminder(self):
        bbs = self.board("restore", [fx.user(name="GONE", last_on="01/01/90"),
                                     fx.user(name="HERE", last_on="11/01/91")])
        still = "These users are inactive still"
        # Nobody to put back: the backup is the file as it stands.
        shutil.copy(bbs.path("USER.LST"), bbs.path("USER.BAK"))
        r = run_plain(["ESTIMATE", "RESTORE"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("   Users to be Restored      =    0\n", r.stdout.decode())
        self.assertNotIn(still, r.stdout.decode() + bbs.read("ROSTRIM.EST", bbs.main).decode())
        # One to put back: the totals line's "=" in the others' column.
        self.assertEqual(run_plain(["PROCESS", "BACKUP"], bbs.main, env=WHEN).status, 0)
        r = run_plain(["RESTORE"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stderr)
        line = "   Users Restored this run   =    1"
        totals = r.stdout.decode().split("\n")
        self.assertIn(line, totals)
        self.assertEqual(line.index("="), totals[totals.index(line) + 1].index("="))
        self.assertIn(line.encode() + b"\r\n", bbs.read("ROSTRIM.LOG", bbs.main))
        self.assertIn(still, r.stdout.decode())


if __name__ == "__main__":
    unittest.main()
