"""contrib/logrotate/rostrim, run with logrotate -f on a scratch board as
the sysop's copy of it would run: the old log leaves the DOS main
directory, ROSTRIM.LOG stays the same file with its owner and mode, and the
next PROCESS run appends to it; and the log that rostrim-dosbox-event
writes for the shipped unit's main directory is the one it rotates."""

import grp
import os
import pwd
import shutil
import subprocess
import unittest

import bbsfixture as fx
from term import ScratchTest, faked, run_plain

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "contrib", "logrotate", "rostrim")
UNIT = os.path.join(HERE, "..", "contrib", "systemd", "rostrim-dosbox-event.service")
WRAPPER = os.path.join(HERE, "..", "contrib", "dosbox-event")
LOGROTATE = shutil.which("logrotate") or "/usr/sbin/logrotate"


@unittest.skipUnless(os.path.exists(LOGROTATE), "no logrotate here (scripts/deps installs it)")
class LogRotation(ScratchTest):

    def rotate(self, bbs, *options):
        """The contrib file with the board's places and this account in
        place of the example's; gives logrotate's output."""
        account = pwd.getpwuid(os.geteuid()).pw_name
        group = grp.getgrgid(os.getegid()).gr_name
        with open(CONFIG) as f:
            text = f.read()
        self.assertIn("/home/bbs/dos/c/BBS/ROSTRIM.LOG", text)
        # The example's board: /home/bbs/dos/c/BBS, its drive /home/bbs/dos/c.
        text = (text.replace("/home/bbs/dos/c/BBS", bbs.main)
                .replace("/home/bbs/dos/c", os.path.dirname(bbs.main))
                .replace("/home/bbs/dos/old-logs", os.path.join(self.root, "old-logs"))
                .replace(" bbs bbs", f" {account} {group}"))
        self.assertNotIn("/home/bbs", text)
        config = os.path.join(self.root, "logrotate.conf")
        with open(config, "w") as f:
            f.write(text)
        os.chmod(config, 0o644)
        r = subprocess.run([LOGROTATE, *(options or ["-f"]), "-s", os.path.join(self.root, "state"),
                            config], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout + r.stderr

    def test_rotated_outside_the_main_directory_and_appended_to_again(self):
        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90"), fx.user(last_on="10/01/91")])
        when = faked("1991-11-06 14:05:00")
        self.assertEqual(run_plain(["PROCESS"], bbs.main, env=when).status, 0)
        log = os.path.join(bbs.main, "ROSTRIM.LOG")
        os.chmod(log, 0o640)
        first = bbs.read("ROSTRIM.LOG", bbs.main)
        wrapper_log = os.path.join(self.root, "rostrim-event.log")
        with open(wrapper_log, "w") as f:
            f.write("1991-11-06 04:30:00 rostrim PROCESS BACKUP: status 0, done\n")
        before = os.stat(log)

        self.rotate(bbs)
        old = os.path.join(self.root, "old-logs")
        self.assertEqual(sorted(os.listdir(old)), ["ROSTRIM.LOG.1", "rostrim-event.log.1"])
        with open(os.path.join(old, "ROSTRIM.LOG.1"), "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(sorted(os.listdir(bbs.main)), ["DATA", "ROSTRIM.LOG", "STATUS.DAT"])
        after = os.stat(log)
        self.assertEqual((after.st_ino, after.st_uid, after.st_gid, after.st_mode, after.st_size),
                         (before.st_ino, before.st_uid, before.st_gid, before.st_mode, 0))

        fx.Bbs(self.root, [fx.user(last_on="01/01/90")])  # a fresh user file, same log
        # ALL: its one user is long gone, and nobody called since (the guard).
        self.assertEqual(run_plain(["PROCESS", "ALL"], bbs.main, env=when).status, 0)
        second = bbs.read("ROSTRIM.LOG", bbs.main)
        self.assertTrue(second.startswith(b"\r\nROSTRIM v1.50 PROCESS Mode Run on: "), second)
        self.assertIn(b"Users Deleted in this run =    1", second)
        self.assertEqual(os.stat(log).st_ino, before.st_ino)

    def test_the_wrappers_own_log_is_the_one_rotated(self):
        """The unit's main directory gives the wrapper's log, by default, in
        its parent; the logrotate file names that file, and logrotate -d
        finds it once the wrapper has written it."""
        with open(UNIT) as f:
            unit = f.read()
        exec_start = next(line for line in unit.splitlines() if line.startswith("ExecStart="))
        main = exec_start.split()[1]
        self.assertEqual(main, "/home/bbs/dos/c/BBS")
        self.assertNotIn("ROSTRIM_LOG=", unit)
        with open(CONFIG) as f:
            self.assertIn(" /home/bbs/dos/c/rostrim-event.log {", f.read())

        bbs = fx.Bbs(self.root, [fx.user(last_on="01/01/90")])
        env = dict(os.environ, ROSTRIM=os.environ.get("ROSTRIM_BIN", ""),
                   PATH=os.path.dirname(os.environ.get("ROSTRIM_BIN", "/")) + ":/usr/bin:/bin")
        env.pop("ROSTRIM_LOG", None)
        r = subprocess.run([WRAPPER, bbs.main, "true"], env=env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        wrapper_log = os.path.join(self.root, "rostrim-event.log")
        self.assertTrue(os.path.exists(wrapper_log))
        out = self.rotate(bbs, "-d")
        self.assertIn(f"considering log {wrapper_log}\n", out)
        self.assertNotIn(f"log {wrapper_log} does not exist", out)


if __name__ == "__main__":
    unittest.main()
