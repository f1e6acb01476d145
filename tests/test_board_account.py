"""Root's nightly run in a tree that the board's own account may write. The
run works as that account, so whatever the account plants there (a second
name of a root-only file, a link through a root-only folder, a STATUS.DAT
that names another board) reaches nothing the account could not reach
itself: root's files stay as they were, and no byte of them reaches a report
or the screen."""

import os
import subprocess
import unittest

import bbsfixture as fx
from term import BIN, ScratchTest, faked, run_plain, setpriv_usable

WHEN = faked("1991-11-06 14:05:00")
USER_LST = b"C:\\BBS\\DATA\\USER.LST"
BBS = 1  # daemon: the board's account, in its own group only
OTHER = 2  # bin: another local account
SECRET = b"root:$6$SECRETHASH:19000:0:99999:7:::\n"
MAIN_DIRECTORY = b"This utility must be run from the main Telegard directory!\n"


def as_account(uid, cwd, *command):
    subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--init-groups"] +
                   list(command), cwd=cwd, check=True)


@unittest.skipUnless(setpriv_usable(), "needs root and setpriv to run as other accounts")
class RootRunInTheBoardsTree(ScratchTest):

    def make(self, case, user_mode=0o660):
        root = os.path.join(self.root, case)
        os.makedirs(root)
        os.chmod(self.root, 0o755)
        os.chmod(root, 0o755)
        bbs = fx.Bbs(root, [fx.user(name="LONG GONE", last_on="01/01/90", calls=1)])
        for d in (bbs.main, bbs.data):
            os.chown(d, BBS, BBS)
            os.chmod(d, 0o755)
        os.chown(os.path.join(bbs.main, "STATUS.DAT"), BBS, BBS)
        os.chown(bbs.path("USER.LST"), BBS, BBS)
        os.chmod(bbs.path("USER.LST"), user_mode)
        # Root's own: a file only root may read, and another board in
        # folders only root may enter, both beside the board's tree.
        self.vault = os.path.join(root, "vault")
        os.makedirs(os.path.join(self.vault, "BBS", "DATA"))
        os.chmod(self.vault, 0o700)
        self.roots = {
            "secret": SECRET * 200,  # longer than a status record
            "BBS/DATA/USER.LST": fx.record_zero() + fx.user(name="SECRET NAME",
                                                            last_on="01/01/90", calls=1),
            "BBS/STATUS.DAT": fx.status_dat("C:\\BBS\\DATA\\"),
        }
        for name, data in self.roots.items():
            path = os.path.join(self.vault, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o600)
        # A file of the board's own that it cannot reach: in a root-only folder.
        self.walled = os.path.join(root, "walled")
        os.makedirs(self.walled)
        os.chmod(self.walled, 0o700)
        with open(os.path.join(self.walled, "bbs.log"), "wb") as f:
            f.write(b"the board's\n")
        os.chown(os.path.join(self.walled, "bbs.log"), BBS, BBS)
        self.old = bbs.read("USER.LST")
        return bbs

    def roots_untouched(self, bbs, *outputs):
        for name, data in self.roots.items():
            with open(os.path.join(self.vault, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(fx.listing(os.path.join(self.vault, "BBS", "DATA")), ["USER.LST"])
        with open(os.path.join(self.walled, "bbs.log"), "rb") as f:
            self.assertEqual(f.read(), b"the board's\n")
        # A report name that is still root's file itself was not written: its
        # bytes are root's, checked above.
        secret = os.stat(os.path.join(self.vault, "secret")).st_ino
        reports = [bbs.read(n, bbs.main) for n in ("ROSTRIM.LOG", "ROSTRIM.EST")
                   if os.path.isfile(os.path.join(bbs.main, n)) and
                   os.stat(os.path.join(bbs.main, n)).st_ino != secret]
        for text in list(outputs) + reports:
            self.assertNotIn(b"SECRET", text)

    def test_what_the_boards_account_plants(self):
        denied = b" - Reason: Permission denied\n"
        for case, mode, status, stderr in (
                # made by the test as root, as no sysctl stops root's own link
                ("log linked to a root-only file", "PROCESS", 12,
                 b"ROSTRIM.LOG has other names (hard links)\n"),
                ("estimate linked to a root-only file", "ESTIMATE", 0, b""),
                ("status file linked to a root-only file", "ESTIMATE", 8,
                 b"Error opening STATUS.DAT" + denied + MAIN_DIRECTORY),
                # made by the board's account
                ("status file naming a root-only board", "PROCESS", 16,
                 b"Error opening %s" + denied),
                ("log linked into a root-only folder", "PROCESS", 12,
                 b"Error opening ROSTRIM.LOG" + denied),
                ("estimate linked into a root-only folder", "ESTIMATE", 0, b""),
                # another account's STATUS.DAT in a folder it may write
                ("status file of another account", "ESTIMATE", 8,
                 b"STATUS.DAT belongs to bin; a root run reads only root's or the main "
                 b"directory owner's\n")):
            with self.subTest(case):
                bbs = self.make(case.replace(" ", "-"))
                report = "ROSTRIM.EST" if mode == "ESTIMATE" else "ROSTRIM.LOG"
                secret = os.path.join(self.vault, "secret")
                if case.endswith("linked to a root-only file"):
                    name = "STATUS.DAT" if case.startswith("status") else report
                    if os.path.exists(os.path.join(bbs.main, name)):
                        os.remove(os.path.join(bbs.main, name))
                    os.link(secret, os.path.join(bbs.main, name))
                elif case.endswith("root-only folder"):
                    as_account(BBS, bbs.main, "ln", "-s", os.path.join(self.walled, "bbs.log"),
                               report)
                elif case.endswith("root-only board"):
                    other = os.path.join(self.vault, "BBS", "DATA") + "/"
                    as_account(BBS, bbs.main, "sh", "-c", f"printf '\\{len(other):03o}%s' '{other}'"
                               " | dd of=STATUS.DAT conv=notrunc status=none")
                    stderr = stderr.replace(b"%s", (other + "USER.LST").encode())
                else:
                    os.chown(os.path.join(bbs.main, "STATUS.DAT"), OTHER, OTHER)
                # ALL: the board's one user is long gone (the guard).
                r = run_plain([mode, "BACKUP", "ALL"] if mode == "PROCESS" else [mode, "ALL"],
                              bbs.main,
                              env=WHEN)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertEqual(r.stderr, stderr)
                self.roots_untouched(bbs, r.stdout, r.stderr)
                if status:
                    self.assertEqual(bbs.read("USER.LST"), self.old)
                    self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
                else:  # the planted name is gone; the estimate is the board's own
                    est = os.path.join(bbs.main, "ROSTRIM.EST")
                    self.assertFalse(os.path.islink(est))
                    self.assertEqual(os.stat(est).st_nlink, 1)
                    self.assertEqual(os.stat(est).st_uid, BBS)
                    self.assertIn(b"LONG GONE", bbs.read("ROSTRIM.EST", bbs.main))

    def test_root_then_the_board_itself(self):
        """Root's first PROCESS leaves a log that the board's own run opens."""
        bbs = self.make("first-root", user_mode=0o664)
        r = run_plain(["PROCESS", "BACKUP", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        for name, where in (("ROSTRIM.LOG", bbs.main), ("USER.LST", bbs.data),
                            ("USER.BAK", bbs.data)):
            st = os.stat(os.path.join(where, name))
            self.assertEqual((st.st_uid, st.st_gid), (BBS, BBS), name)
        self.assertEqual(os.stat(bbs.path("USER.LST")).st_mode & 0o777, 0o664)
        bbs.write_user_file(self.old)  # as the board writes it
        r = subprocess.run(["setpriv", f"--reuid={BBS}", f"--regid={BBS}", "--init-groups",
                            BIN, "PROCESS", "ALL"], cwd=bbs.main, capture_output=True,
                           env={"PATH": "/usr/bin:/bin", "TZ": "EST5EDT"})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(bbs.read("ROSTRIM.LOG", bbs.main).count(b"PROCESS Mode Run on"), 2)
        self.roots_untouched(bbs, r.stdout, r.stderr)

    def test_a_new_report_is_no_easier_to_read_than_the_user_file(self):
        for user_mode, made in ((0o600, 0o600), (0o640, 0o640), (0o664, 0o644)):
            with self.subTest(user_file=oct(user_mode)):
                bbs = self.make(f"mode-{user_mode:o}", user_mode=user_mode)
                for mode, report in (("ESTIMATE", "ROSTRIM.EST"), ("PROCESS", "ROSTRIM.LOG")):
                    r = run_plain([mode, "ALL"], bbs.main, env=WHEN)
                    self.assertEqual(r.status, 0, r.stdout + r.stderr)
                    st = os.stat(os.path.join(bbs.main, report))
                    self.assertEqual(st.st_mode & 0o777, made, report)
                # An existing log keeps its mode; the estimate is made afresh.
                os.chmod(os.path.join(bbs.main, "ROSTRIM.LOG"), 0o604)
                os.chmod(os.path.join(bbs.main, "ROSTRIM.EST"), 0o604)
                for mode in ("PROCESS", "ESTIMATE"):
                    self.assertEqual(run_plain([mode, "ALL"], bbs.main, env=WHEN).status, 0)
                self.assertEqual(os.stat(os.path.join(bbs.main, "ROSTRIM.LOG")).st_mode & 0o777,
                                 0o604)
                self.assertEqual(os.stat(os.path.join(bbs.main, "ROSTRIM.EST")).st_mode & 0o777,
                                 made)

    def test_a_read_only_user_file_leaves_a_log_its_owner_can_write(self):
        """The run is refused, but the log it made is its owner's to write:
        once USER.LST is writable again, the next run goes through."""
        bbs = self.make("read-only", user_mode=0o444)
        log = os.path.join(bbs.main, "ROSTRIM.LOG")
        # ALL: its one user is long gone (the guard would refuse the run).
        r = run_plain(["PROCESS", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o644)
        os.chmod(bbs.path("USER.LST"), 0o644)  # the hint's chmod u+w
        r = run_plain(["PROCESS", "ALL"], bbs.main, env=WHEN)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(bbs.read("ROSTRIM.LOG", bbs.main).count(b"PROCESS Mode Run on"), 2)
        self.assertIn(b"LONG GONE", bbs.read("ROSTRIM.LOG", bbs.main))


@unittest.skipUnless(setpriv_usable(), "needs root and setpriv to run as other accounts")
class DataPathOfAnotherAccount(ScratchTest):
    """bin runs ESTIMATE in its own main directory, where daemon may write
    STATUS.DAT. A data path of daemon's is followed as a link of daemon's
    would be: only to daemon's own folders, never to one of bin's."""

    def test_the_data_path_leads_only_to_its_owners_folders(self):
        os.chmod(self.root, 0o755)
        for status_owner, data_owner, status in ((BBS, BBS, 0), (BBS, OTHER, 16),
                                                 (OTHER, BBS, 0)):
            with self.subTest(status_file=status_owner, data=data_owner):
                root = os.path.join(self.root, f"{status_owner}-{data_owner}")
                data = os.path.join(root, "data") + "/"
                name = b"SECRET NAME" if data_owner == OTHER else b"LONG GONE"
                bbs = fx.Bbs(root, [fx.user(name=name.decode(), last_on="01/01/90", calls=1)],
                             data_path=data)
                os.rename(bbs.data, data)
                os.chmod(root, 0o755)
                os.chown(bbs.main, OTHER, BBS)
                os.chmod(bbs.main, 0o775)
                os.chown(os.path.join(bbs.main, "STATUS.DAT"), status_owner, status_owner)
                os.chown(data, data_owner, data_owner)
                os.chown(os.path.join(data, "USER.LST"), data_owner, data_owner)
                os.chmod(os.path.join(data, "USER.LST"), 0o644)
                r = subprocess.run(["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}",
                                    "--init-groups", BIN, "ESTIMATE"], cwd=bbs.main,
                                   capture_output=True, env={"PATH": "/usr/bin:/bin", "TZ": "EST5EDT"})
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                est = bbs.read("ROSTRIM.EST", bbs.main)
                if status:
                    self.assertEqual(r.stderr, b"Error opening " + data.encode() +
                                     b"USER.LST - Reason: Permission denied\n")
                    self.assertNotIn(b"SECRET", r.stdout + r.stderr + est)
                else:
                    self.assertIn(name, est)


if __name__ == "__main__":
    unittest.main()
