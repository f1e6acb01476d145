"""Symbolic links on the way to the files a run opens: a root run in a tree
that the BBS's own account can write follows that account's links only to
that account's own files, so none of them can aim its writes or make it
read out a file the account could not read itself."""

import os
import subprocess
import unittest

import bbsfixture as fx
from term import (STRACE, ScratchTest, faked, finish_plain, run_plain, start_plain,
                  setpriv_usable, strace_usable, traced_program, wait_for)

WHEN = faked("1991-11-06 14:05:00")
USER_LST = b"C:\\BBS\\DATA\\USER.LST"
BBS_ACCOUNT = 1  # daemon, as the BBS runs


def as_bbs(cwd, *command):
    subprocess.run(["setpriv", f"--reuid={BBS_ACCOUNT}", f"--regid={BBS_ACCOUNT}",
                    "--clear-groups"] + list(command), cwd=cwd, check=True)


@unittest.skipUnless(setpriv_usable(), "needs root and setpriv to run as other accounts")
class LinksOfTheBbsAccount(ScratchTest):
    """The BBS's account owns its main and data directories, so it may put a
    link in place of any file in them; the nightly run is root's. Beside
    them, a vault only root may read, and a folder of the BBS's own."""

    def make(self, case):
        root = os.path.join(self.root, case)
        os.makedirs(root)
        os.chmod(self.root, 0o755)
        bbs = fx.Bbs(root, [fx.user(name="LONG GONE", last_on="01/01/90", calls=1)])
        self.old = bbs.read("USER.LST")
        self.vault = os.path.join(root, "vault")
        self.own = os.path.join(root, "own")
        for d, owner, mode in ((bbs.main, BBS_ACCOUNT, 0o755), (bbs.data, BBS_ACCOUNT, 0o755),
                               (self.vault, 0, 0o700), (self.own, BBS_ACCOUNT, 0o755)):
            os.makedirs(d, exist_ok=True)
            os.chown(d, owner, owner)
            os.chmod(d, mode)
        files = {self.vault: {"STATUS.DAT": fx.status_dat("SECRET PATH\\"),
                              "USER.LST": fx.record_zero() + fx.user(name="SECRET NAME",
                                                                     last_on="01/01/90", calls=1),
                              "victim": b"precious\n"},
                 self.own: {"STATUS.DAT": bbs.read("STATUS.DAT", bbs.main),
                            "USER.LST": self.old}}
        for d, named in files.items():
            for name, data in named.items():
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(data)
                os.chown(path, *(2 * [0 if d == self.vault else BBS_ACCOUNT]))
        os.chown(bbs.path("USER.LST"), BBS_ACCOUNT, BBS_ACCOUNT)
        return bbs

    def test_a_link_in_place_of_a_file_that_is_read(self):
        """ESTIMATE as root: nothing of a root-only file reaches the screen or
        ROSTRIM.EST; the BBS's links to its own files are followed."""
        denied = {"STATUS.DAT": b"Error opening STATUS.DAT - Reason: Permission denied",
                  "USER.LST": b"Error opening " + USER_LST + b" - Reason: Permission denied",
                  "DATA": b"Error opening " + USER_LST + b" - Reason: Permission denied"}
        for name, target, status in (
                ("STATUS.DAT", "vault/STATUS.DAT", 8),
                ("USER.LST", "vault/USER.LST", 16),
                ("DATA", "vault", 16),             # a folder of the data path
                ("STATUS.DAT", "own/STATUS.DAT", 0),
                ("USER.LST", "../../own/USER.LST", 0),
                ("DATA", "../own", 0)):
            with self.subTest(name=name, target=target):
                bbs = self.make(f"{name}-{target.replace('/', '-')}")
                where = bbs.main if name != "USER.LST" else bbs.data
                if not target.startswith("."):
                    target = os.path.join(os.path.dirname(bbs.main), target)  # absolute
                as_bbs(where, "mv", name, name + ".was")
                as_bbs(where, "ln", "-s", target, name)
                r = run_plain(["ESTIMATE"], bbs.main, env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                est = bbs.read("ROSTRIM.EST", bbs.main) if bbs.exists("ROSTRIM.EST", bbs.main) \
                    else b""
                self.assertNotIn(b"SECRET", r.stdout + r.stderr + est)
                if status:
                    self.assertTrue(r.stderr.startswith(denied[name] + b"\n"), r.stderr)
                else:
                    self.assertIn(b"LONG GONE", est)

    def test_a_chain_to_the_report_through_the_bbs_accounts_folder(self):
        """The sysop's own ROSTRIM.LOG leads into logs/, a folder of the BBS's
        account, which decides where logs/rostrim.log leads. PROCESS as root
        appends to the BBS's own file only, and makes nothing for it."""
        for target, status in (("vault/victim", 12),   # a root-only file
                               ("vault/new.log", 12),  # nothing yet: not made
                               ("mine.log", 0)):       # its own, beside the link
            with self.subTest(target=target):
                bbs = self.make(target.replace("/", "-"))
                logs = os.path.join(bbs.main, "logs")
                as_bbs(bbs.main, "mkdir", "logs")
                as_bbs(logs, "touch", "mine.log")
                os.symlink("logs/rostrim.log", os.path.join(bbs.main, "ROSTRIM.LOG"))
                if target.startswith("vault"):
                    target = os.path.join(os.path.dirname(bbs.main), target)
                as_bbs(logs, "ln", "-s", target, "rostrim.log")
                # ALL: the board's one user is long gone (the guard).
                r = run_plain(["PROCESS", "ALL"], bbs.main, env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertEqual(bbs.read("victim", self.vault), b"precious\n")
                self.assertEqual(sorted(os.listdir(self.vault)),
                                 ["STATUS.DAT", "USER.LST", "victim"])
                if status:
                    self.assertEqual(r.stderr,
                                     b"Error opening ROSTRIM.LOG - Reason: Permission denied\n")
                    self.assertEqual(bbs.read("USER.LST"), self.old)
                    self.assertEqual(bbs.read("mine.log", logs), b"")
                else:
                    self.assertIn(b"Processing Totals", bbs.read("mine.log", logs))
                    self.assertNotEqual(bbs.read("USER.LST"), self.old)

    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_a_file_swapped_in_between_the_look_and_the_open(self):
        """USER.LST is the BBS's link to its own file; while the run holds the
        name it has judged, the BBS renames a root-only file of its folder
        over it. What is opened is judged again, and refused."""
        bbs = self.make("swapped")
        roots = os.path.join(self.own, "ROOTS.LST")
        with open(roots, "wb") as f:
            f.write(bbs.read("USER.LST", self.vault))
        os.chmod(roots, 0o600)
        as_bbs(bbs.data, "ln", "-sf", "../../own/USER.LST", "USER.LST")
        # Only the calls under own/ are seen; the first is the look at USER.LST.
        # (No faked clock: it would stop strace's own.)
        held = [STRACE, "-o", "/dev/null", "-P", self.own, "-e", "trace=openat",
                "-e", "inject=openat:delay_exit=1000000:when=1"]
        proc = start_plain(["ESTIMATE"], bbs.main, prefix=held)
        pid = traced_program(proc)
        looked_at = os.path.join(self.own, "USER.LST")

        def holds_the_name():
            try:
                return any(os.readlink(f"/proc/{pid}/fd/{fd}") == looked_at
                           for fd in os.listdir(f"/proc/{pid}/fd"))
            except OSError:
                return False
        wait_for(holds_the_name)
        as_bbs(self.own, "mv", "-f", "ROOTS.LST", "USER.LST")
        r = finish_plain(proc)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertTrue(r.stderr.startswith(
            b"Error opening " + USER_LST + b" - Reason: Permission denied\n"), r.stderr)
        self.assertNotIn(b"SECRET", r.stdout + r.stderr + bbs.read("ROSTRIM.EST", bbs.main))


class LinkChains(ScratchTest):

    def test_forty_links_and_no_more(self):
        """As the system's own lookup counts them: STATUS.DAT at the head of
        a chain of 40 links is read, of 41 or of a loop is refused."""
        loop = b"Error opening STATUS.DAT - Reason: Too many levels of symbolic links\n"
        for links, status in ((40, 0), (41, 8), ("loop", 8)):
            with self.subTest(links=links):
                bbs = fx.Bbs(os.path.join(self.root, str(links)), [fx.user()])
                os.rename(os.path.join(bbs.main, "STATUS.DAT"), os.path.join(bbs.main, "s0"))
                count = 2 if links == "loop" else links
                for i in range(1, count):
                    os.symlink(f"s{i - 1}", os.path.join(bbs.main, f"s{i}"))
                if links == "loop":
                    os.remove(os.path.join(bbs.main, "s0"))
                    os.symlink(os.path.join(bbs.main, "STATUS.DAT"), os.path.join(bbs.main, "s0"))
                os.symlink(f"s{count - 1}", os.path.join(bbs.main, "STATUS.DAT"))
                r = run_plain(["ESTIMATE"], bbs.main, env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                if status:
                    self.assertTrue(r.stderr.startswith(loop), r.stderr)
                    self.assertFalse(bbs.exists("ROSTRIM.EST", bbs.main))


if __name__ == "__main__":
    unittest.main()
