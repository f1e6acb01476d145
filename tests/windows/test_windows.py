"""rostrim.exe under wine beside the Linux build: the same BBS and the same
clock must give the same files byte for byte, and a Windows program holding
the user file, or a run holding the lock, must keep PROCESS away.

Needs ROSTRIM_BIN (the Linux build), ROSTRIM_EXE, HOLD_EXE, BARE_LOAD_EXE
and PLANTED_DLL (the Windows builds) and WINEPREFIX (a prefix made once
with wineboot)."""

import contextlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bbsfixture as fx  # noqa: E402
import term  # noqa: E402

LINUX = os.environ["ROSTRIM_BIN"]
EXE = os.environ["ROSTRIM_EXE"]
HOLD = os.environ["HOLD_EXE"]
BARE_LOAD = os.environ["BARE_LOAD_EXE"]
PLANTED = os.environ["PLANTED_DLL"]
NOW = "2026-12-22 09:30:00"


def wine_env(extra=None):
    env = term.base_env(term.faked(NOW))
    env.update({"WINEPREFIX": os.environ["WINEPREFIX"], "WINEDEBUG": "-all",
                "HOME": os.environ.get("HOME", "/root")})
    if extra:
        env.update(extra)
    return env


def run_linux(args, cwd):
    return subprocess.run([LINUX] + args, cwd=cwd, env=term.base_env(term.faked(NOW)),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def run_wine(args, cwd, extra=None, exe=EXE):
    return subprocess.run(["wine", exe] + args, cwd=cwd, env=wine_env(extra),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


def windows_text(linux_bytes, code_page="cp437"):
    """What the Linux build writes to a redirected stream, as the Windows
    build writes it: in the console's code page (437 here), "?" for what
    the page lacks, every line ended CR LF."""
    text = linux_bytes.decode("utf-8").replace("\r\n", "\n").replace("\n", "\r\n")
    return text.encode(code_page, errors="replace")


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def attributes(path):
    """The file's attribute letters as Windows shows them (A, S, H, R)."""
    out = subprocess.run(["wine", "attrib", wine_path(path)], env=wine_env(), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120).stdout.decode(errors="replace")
    return set(out.split("Z:")[0].replace(" ", ""))


def plant(folder, program):
    """program copied into folder with the planted rstrtmgr.dll beside it;
    gives the copy's path and the file the DLL leaves when it is loaded."""
    os.makedirs(folder, exist_ok=True)
    copy = shutil.copy(program, folder)
    shutil.copy(PLANTED, os.path.join(folder, "rstrtmgr.dll"))
    return copy, os.path.join(folder, "rstrtmgr.dll.ran")


_planted_loads = None


def wine_loads_planted_dlls():
    """This wine loads a DLL planted beside a program that asks for it by
    its bare name, as Windows does; without that, no test of ours can show
    that rostrim.exe does not."""
    global _planted_loads
    if _planted_loads is None:
        folder = tempfile.mkdtemp(prefix="rostrim-bare-")
        try:
            exe, ran = plant(folder, BARE_LOAD)
            r = subprocess.run(["wine", exe], cwd=folder, env=wine_env(), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
            _planted_loads = os.path.exists(ran) and b"loaded" in r.stdout
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return _planted_loads


def sample_users():
    return [
        fx.user("SYSOP", "Sam Operator", "12/21/26", 2210, protected=True),
        fx.user("GRAY FOX", "Alex Sample", "05/01/25", 12),
        fx.user("NIGHT OWL", "Jo Example", "08/16/26", 2),
        fx.user("NEWBIE", "Chris Tester", "11/16/26", 1),
        fx.user("^4REGULAR", "Pat Caller", "12/19/26", 340),
        fx.user("LURKER", "Lee Reader", "Never.", 0),
        fx.user("TROUBLE", "Max Banned", "01/01/24", 40, locked=True),
        fx.user("GONE", "Dana Left", "10/01/25", 3, deleted=True),
        fx.user("M\x81LLER", "J\x94rg Umlaut", "03/10/24", 3),  # code page 437 names
    ]


def many_users(n):
    """n users with last calls spread over the years either side of the
    summer-time changes, so that a zone fault moves some count."""
    rnd = random.Random(2000)
    users = []
    for i in range(1, n):
        y = rnd.choice([88, 95, 99, 0, 7, 19, 23, 24, 25, 26])
        m, d = rnd.randint(1, 12), rnd.randint(1, 28)
        users.append(fx.user("USER %04d" % i, "Real Name %d" % i, "%02d/%02d/%02d" % (m, d, y),
                             rnd.randint(0, 5), locked=i % 97 == 0, deleted=i % 89 == 0,
                             protected=i % 83 == 0))
    return users


def setUpModule():
    # One wine server, and the services it starts with the first program,
    # for the whole module: started here with nothing of ours open, they
    # cannot hold a test's pipes open after its program has ended.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=wine_env(), **quiet)
    subprocess.run(["wine", EXE], env=wine_env(), timeout=300, **quiet)


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=wine_env(), stderr=subprocess.DEVNULL)


class WindowsBuild(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rostrim-wine-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def twins(self, users):
        lin = fx.Bbs(os.path.join(self.tmp, "linux"), users)
        win = fx.Bbs(os.path.join(self.tmp, "windows"), users)
        return lin, win

    def assert_same_files(self, lin, win, names):
        for name, in_main in names:
            where_lin, where_win = (lin.main, win.main) if in_main else (None, None)
            self.assertTrue(lin.exists(name, where_lin), name)
            self.assertEqual(win.read(name, where_win), lin.read(name, where_lin), name)

    def test_estimate_and_process_write_what_linux_writes(self):
        # The 2000 records are mostly old: their PROCESS needs ALL.
        for label, users, process in (("sample", sample_users(), ["PROCESS", "BACKUP"]),
                                      ("2000 records", many_users(2000), ["PROCESS", "BACKUP", "ALL"])):
            with self.subTest(label):
                lin, win = self.twins(users)
                for args in (["ESTIMATE"], process):
                    a, b = run_linux(args, lin.main), run_wine(args, win.main)
                    self.assertEqual(a.returncode, 0, a.stdout + a.stderr)
                    self.assertEqual(b.returncode, 0, b.stdout + b.stderr)
                self.assert_same_files(lin, win, [("ROSTRIM.EST", True), ("ROSTRIM.LOG", True),
                                                  ("USER.LST", False), ("USER.BAK", False)])
                for left in ("USER.L$T", "USER.B$K", "USER.B$C"):
                    self.assertFalse(win.exists(left), left)
                shutil.rmtree(os.path.join(self.tmp, "linux"))
                shutil.rmtree(os.path.join(self.tmp, "windows"))

    def test_generations_and_restore_write_what_linux_writes(self):
        """A trim with BACKUP, a quiet night, then ESTIMATE RESTORE and
        RESTORE: the same files on both systems."""
        lin, win = self.twins(sample_users())
        for args in (["PROCESS", "BACKUP"], ["PROCESS", "BACKUP"], ["ESTIMATE", "RESTORE"],
                     ["RESTORE"]):
            a, b = run_linux(args, lin.main), run_wine(args, win.main)
            self.assertEqual(a.returncode, 0, a.stdout + a.stderr)
            self.assertEqual(b.returncode, a.returncode, b.stdout + b.stderr)
        self.assert_same_files(lin, win, [("ROSTRIM.EST", True), ("ROSTRIM.LOG", True),
                                          ("USER.LST", False), ("USER.BAK", False),
                                          ("USER.RST", False)])
        self.assertEqual(fx.listing(win.data), fx.listing(lin.data))
        for left in ("USER.L$T", "USER.B$K", "USER.R$K", "USER.B$C"):
            self.assertFalse(win.exists(left), left)

    def test_a_data_folder_past_max_path(self):
        # Wine takes such paths in any form (and no current directory that
        # long), so this shows the long form taken end to end, not needed.
        deep = os.path.join(self.tmp, *(["d" * 60] * 5))
        lin, win = fx.Bbs(os.path.join(self.tmp, "linux"), sample_users()), fx.Bbs(deep, sample_users())
        self.assertGreater(len(wine_path(win.path("USER.LST"))), 260)
        main = os.path.join(self.tmp, "MAIN")
        os.makedirs(main)
        shutil.copy(os.path.join(win.main, "STATUS.DAT"), main)
        for args in (["ESTIMATE"], ["PROCESS", "BACKUP"]):
            a = run_linux(args, lin.main)
            b = run_wine(args, main, {"ROSTRIM_DRIVE_C": wine_path(deep)})
            self.assertEqual(a.returncode, 0, a.stdout + a.stderr)
            self.assertEqual(b.returncode, 0, b.stdout + b.stderr)
        for name in ("USER.LST", "USER.BAK"):
            self.assertEqual(win.read(name), lin.read(name), name)
        self.assertEqual(fx.listing(win.data), ["USER.BAK", "USER.LST"])
        self.assertEqual(win.read("ROSTRIM.LOG", main), lin.read("ROSTRIM.LOG", lin.main))

    def hold(self, mode, path):
        p = subprocess.Popen(["wine", HOLD, mode, wine_path(path)], env=wine_env(), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = p.stdout.readline()
        if line.strip() != b"ready":
            p.kill()
            self.fail("holder did not start: %r %r" % (line, p.stderr.read()))
        return p

    def let_go(self, p):
        p.stdin.close()
        p.wait(timeout=60)
        p.stdout.close()
        p.stderr.close()

    def test_a_program_holding_the_user_file_keeps_process_away(self):
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        before = bbs.read("USER.LST")
        holder = self.hold("write", bbs.path("USER.LST"))
        try:
            r = run_wine(["PROCESS", "BACKUP"], bbs.main)
        finally:
            self.let_go(holder)
        self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
        self.assertIn(b"C:\\BBS\\DATA\\USER.LST is open by ", r.stdout + r.stderr)
        self.assertEqual(bbs.read("USER.LST"), before)
        for made in ("USER.BAK", "USER.L$T", "USER.B$K"):
            self.assertFalse(bbs.exists(made), made)
        # Once it has let go, the run goes ahead.
        self.assertEqual(run_wine(["PROCESS", "BACKUP"], bbs.main).returncode, 0)

    def test_on_windows_a_reader_blocks_process_but_not_estimate(self):
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        before = bbs.read("USER.LST")
        holder = self.hold("read", bbs.path("USER.LST"))
        try:
            p = run_wine(["PROCESS"], bbs.main)
            e = run_wine(["ESTIMATE"], bbs.main)
        finally:
            self.let_go(holder)
        self.assertEqual(p.returncode, 16, p.stdout + p.stderr)
        self.assertIn(b"USER.LST is open by ", p.stderr)
        self.assertEqual(e.returncode, 0, e.stdout + e.stderr)
        self.assertTrue(bbs.exists("ROSTRIM.EST", bbs.main))
        self.assertEqual(bbs.read("USER.LST"), before)

    @unittest.skipUnless(term.strace_usable(), "strace cannot hold a run here")
    def test_a_holder_that_comes_during_the_pass_stops_the_swap(self):
        users = [fx.user("USER %d" % i, "Real", "01/01/90", 1) for i in range(1, 600)]
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), users)
        before = bbs.read("USER.LST")
        held = term.slowed(bbs.path("USER.LST"), 0.3) + ["wine", EXE]
        # No faked clock here: it would stop strace's own timer.
        env = term.base_env({"WINEPREFIX": os.environ["WINEPREFIX"], "WINEDEBUG": "-all"})
        # The streams go to files and the run's end is its exit: a wine
        # program it may start (a service) would hold pipes open past it.
        with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
            run = subprocess.Popen(held + ["PROCESS", "BACKUP", "ALL"], cwd=bbs.main, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file)
            try:
                # USER.L$T: the second pass, which writes, has begun.
                term.wait_for(lambda: bbs.exists("USER.L$T") or run.poll() is not None)
                holder = self.hold("read", bbs.path("USER.LST"))
                try:
                    run.wait(timeout=120)
                finally:
                    self.let_go(holder)
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
            out_file.seek(0)
            err_file.seek(0)
            out, err = out_file.read(), err_file.read()
        self.assertEqual(run.returncode, 20, out + err)
        self.assertIn(b"USER.LST is open by ", err)
        self.assertEqual(bbs.read("USER.LST"), before)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        self.assertTrue(bbs.read("ROSTRIM.LOG", bbs.main).endswith(
            b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted\r\n\r\n"))

    def test_a_read_only_user_file_is_refused(self):
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        before = bbs.read("USER.LST")
        os.chmod(bbs.path("USER.LST"), 0o444)  # wine's read-only attribute
        r = run_wine(["PROCESS"], bbs.main)
        self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
        self.assertIn(b"Permission denied", r.stdout + r.stderr)
        self.assertEqual(bbs.read("USER.LST"), before)
        self.assertFalse(bbs.exists("USER.L$T"))

    def test_messages_as_windows_gives_them(self):
        """Windows' own paths in every message: backslashes, a device by
        its name, and a parameter read in the console's code page (437
        here) and shown as its glyphs."""
        nope = "Error opening C:\\NOPE\\DATA\\USER.LST - Reason: No such file or directory\r\n"
        cases = [
            ("a folder looked for", "C:\\NOPE\\DATA\\", ["ESTIMATE"], {}, 16,
             nope + "Looked for \\NOPE\\DATA\\USER.LST under {main} and each folder above it; "
             "set ROSTRIM_DRIVE_C to the folder that stands for C:\r\n"),
            ("a read-only user file", "C:\\BBS\\DATA\\", ["PROCESS"], {}, 16,
             "Error opening C:\\BBS\\DATA\\USER.LST - Reason: Permission denied\r\n"
             "C:\\BBS\\DATA\\USER.LST ({main}\\DATA\\USER.LST) is read-only (the DOS read-only "
             "attribute); clear it (ATTRIB -R, in Windows or in DOS) and run again.\r\n"),
            ("a data path naming a device", "C:\\BBS\\DATA\\NUL.", ["ESTIMATE"], {}, 16,
             "Error opening C:\\BBS\\DATA\\NUL.USER.LST - Reason: Not a regular file\r\n"
             "C:\\BBS\\DATA\\NUL.USER.LST is the device NUL to Windows; STATUS.DAT's data path "
             "must name a folder.\r\n"),
            # Linux's build shows the UTF-8 bytes of the same letters as
            # their glyphs: "\u251c\u2310T\u251c\u2310" (tests/test_messages.py).
            ("a parameter of other letters", "C:\\BBS\\DATA\\", ["ESTIMATE", "\u00e9t\u00e9"], {},
             4, "ERROR! Invalid Parameter: \u00e9T\u00e9\r\n"),
        ]
        for n, (what, data_path, params, extra, status, stderr) in enumerate(cases):
            with self.subTest(what):
                bbs = fx.Bbs(os.path.join(self.tmp, str(n)), sample_users(), data_path=data_path)
                if what == "a read-only user file":
                    os.chmod(bbs.path("USER.LST"), 0o444)
                r = run_wine(params, bbs.main, extra)
                self.assertEqual((r.returncode, r.stderr),
                                 (status, stderr.format(main=wine_path(bbs.main)).encode("cp437")),
                                 r.stdout)

    def test_a_drive_value_in_quotes_names_its_folder(self):
        # cmd's set ROSTRIM_DRIVE_C="Y:\\FOLDER" keeps the quotes in the value.
        lin, win = self.twins(sample_users())
        a = run_linux(["ESTIMATE"], lin.main)
        b = run_wine(["ESTIMATE"], win.main, {"ROSTRIM_DRIVE_C": '"%s"' % wine_path(win.root)})
        self.assertEqual((a.returncode, b.returncode), (0, 0), b.stdout + b.stderr)
        self.assert_same_files(lin, win, [("ROSTRIM.EST", True)])

    def test_a_user_file_with_a_second_name_is_not_replaced(self):
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        before = bbs.read("USER.LST")
        os.link(bbs.path("USER.LST"), os.path.join(self.tmp, "NODE2.LST"))
        r = run_wine(["PROCESS", "BACKUP"], bbs.main)
        self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
        self.assertIn(b"C:\\BBS\\DATA\\USER.LST has other names (hard links); not replaced", r.stderr)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        self.assertEqual(os.stat(bbs.path("USER.LST")).st_nlink, 2)
        self.assertEqual(run_wine(["ESTIMATE"], bbs.main).returncode, 0)
        self.assertEqual(bbs.read("USER.LST"), before)

    def test_what_a_stopped_run_left_is_judged_by_itself(self):
        """A USER.B$K that is no file a run makes stops PROCESS; an equal copy
        goes; another file is the old file a stopped swap left, whatever
        USER.L$T beside it says; both as on Linux."""
        for left, status, after in (("directory", 16, ["USER.B$K", "USER.L$T", "USER.LST"]),
                                    ("second name", 16, ["USER.B$K", "USER.L$T", "USER.LST"]),
                                    ("equal copy", 0, ["USER.LST"]),
                                    ("old file", 0, ["USER.BAK", "USER.LST"])):
            with self.subTest(left=left):
                lin, win = self.twins(sample_users())
                for bbs in (lin, win):
                    old = bbs.read("USER.LST")
                    bk = bbs.path("USER.B$K")
                    if left == "directory":
                        os.mkdir(bk)
                    elif left == "second name":
                        with open(os.path.join(bbs.root, "other"), "wb") as f:
                            f.write(old)
                        os.link(os.path.join(bbs.root, "other"), bk)
                    else:
                        with open(bk, "wb") as f:
                            f.write(old if left == "equal copy" else b"the file before")
                    open(bbs.path("USER.L$T"), "wb").close()
                a, b = run_linux(["PROCESS", "NOBACKUP"], lin.main), run_wine(["PROCESS", "NOBACKUP"], win.main)
                self.assertEqual(a.returncode, status, a.stdout + a.stderr)
                self.assertEqual(b.returncode, status, b.stdout + b.stderr)
                if status:
                    self.assertIn(b"C:\\BBS\\DATA\\USER.B$K was not left by a ROSTRIM run; "
                                  b"move it away and run again", b.stderr)
                for bbs in (lin, win):
                    self.assertEqual(fx.listing(bbs.data), after)
                self.assert_same_files(lin, win, [("USER.LST", False)] +
                                       ([("USER.BAK", False)] if "USER.BAK" in after else []))
                shutil.rmtree(os.path.join(self.tmp, "linux"))
                shutil.rmtree(os.path.join(self.tmp, "windows"))

    @unittest.skipUnless(term.strace_usable(), "strace cannot hold a run here")
    def test_ctrl_c_during_the_pass_stops_in_order(self):
        users = [fx.user("USER %d" % i, "Real", "01/01/90", 1) for i in range(1, 600)]
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), users)
        old = bbs.read("USER.LST")
        # strace holds each read of the user file, so that the ^C, typed
        # once the new file exists, comes in the middle of the pass.
        held = term.slowed(bbs.path("USER.LST"), 0.3) + ["wine"]
        # ALL: every user is long gone (the guard would refuse the run).
        r = term.run_tty(["PROCESS", "BACKUP", "ALL"], bbs.main, prefix=held, program=EXE,
                         env={"WINEPREFIX": os.environ["WINEPREFIX"], "WINEDEBUG": "-all"},
                         type_when=(lambda: bbs.exists("USER.L$T"), b"\x03"))
        self.assertEqual(r.status, 0xC000013A & 0xFF, r.text())  # STATUS_CONTROL_C_EXIT
        stopped = "Stopped by Ctrl+C; C:\\BBS\\DATA\\USER.LST not changed"
        row = r.lines().index(stopped)
        self.assertEqual(r.row_colours(row), {term.RED})
        self.assertEqual(bbs.read("USER.LST"), old)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        self.assertTrue(bbs.read("ROSTRIM.LOG", bbs.main).endswith(
            stopped.encode() + b"\r\nC:\\BBS\\DATA\\USER.LST not replaced; no user was deleted\r\n\r\n"))

    def test_a_second_run_is_refused_while_one_holds_the_lock(self):
        # Held as a run holds it: the data directory, whichever main
        # directory named it; or as a run of an older build did, on STATUS.DAT.
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        other_main = os.path.join(bbs.root, "MAIN2")  # C:\\MAIN2
        os.makedirs(other_main)
        shutil.copy(os.path.join(bbs.main, "STATUS.DAT"), other_main)
        for held, main in ((bbs.data, bbs.main), (bbs.data, other_main),
                           (os.path.join(bbs.main, "STATUS.DAT"), bbs.main)):
            with self.subTest(held=held, main=main):
                holder = self.hold("lock", held)
                try:
                    started = time.monotonic()
                    r = run_wine(["ESTIMATE"], main)
                    took = time.monotonic() - started
                finally:
                    self.let_go(holder)
                self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
                self.assertIn(b"C:\\BBS\\DATA\\USER.LST is in use by another ROSTRIM run", r.stdout + r.stderr)
                self.assertLess(took, 30)
                self.assertFalse(os.path.exists(os.path.join(main, "ROSTRIM.EST")))
        # A data directory that is the main directory, the run's own current
        # directory, is held all the same.
        here = fx.Bbs(os.path.join(self.tmp, "h"), sample_users(), data_path="")
        os.rename(here.path("USER.LST"), os.path.join(here.main, "USER.LST"))
        r = run_wine(["PROCESS", "BACKUP"], here.main)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_wine_loads_a_dll_planted_beside_a_program(self):
        if not wine_loads_planted_dlls():
            self.skipTest("this wine does not load a DLL planted beside a program")

    def test_rostrim_never_loads_a_planted_restart_manager(self):
        if not wine_loads_planted_dlls():
            self.skipTest("this wine does not load a DLL planted beside a program")
        # Where the emulator's DOS programs could write: the BBS's main directory.
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        exe, ran = plant(bbs.main, EXE)
        # Held at the start, and held sharing deletion at the swap: both
        # ask the Restart Manager who holds the file.
        for mode, status in (("write", 16), ("shared", 20)):
            with self.subTest(mode):
                if os.path.exists(ran):
                    os.remove(ran)
                holder = self.hold(mode, bbs.path("USER.LST"))
                try:
                    r = run_wine(["PROCESS"], bbs.main, exe=exe)
                finally:
                    self.let_go(holder)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(b"USER.LST is open by ", r.stdout + r.stderr)
                self.assertFalse(os.path.exists(ran), "the planted rstrtmgr.dll was loaded")

    def test_a_holder_sharing_nothing_is_named_at_the_start(self):
        # Not even ESTIMATE can read the file then; the run says who has it
        # rather than that it cannot be opened.
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        before = bbs.snapshot()
        holder = self.hold("alone", bbs.path("USER.LST"))
        try:
            runs = [run_wine([mode], bbs.main) for mode in ("ESTIMATE", "PROCESS")]
        finally:
            self.let_go(holder)
        for r in runs:
            self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
            self.assertEqual(r.stderr, b"C:\\BBS\\DATA\\USER.LST is open by another program\r\n")
        after = bbs.snapshot()
        for name in ("ROSTRIM.EST", "ROSTRIM.LOG"):
            after.pop(os.path.join(bbs.main, name), None)
        self.assertEqual(after, before)

    def test_a_holder_sharing_deletion_is_found_before_the_swap(self):
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        before = bbs.read("USER.LST")
        holder = self.hold("shared", bbs.path("USER.LST"))
        try:
            r = run_wine(["PROCESS", "BACKUP"], bbs.main)
        finally:
            self.let_go(holder)
        self.assertEqual(r.returncode, 20, r.stdout + r.stderr)
        self.assertEqual(r.stderr, b"C:\\BBS\\DATA\\USER.LST is open by another program\r\n")
        self.assertNotIn(b"Error renaming", r.stdout + r.stderr)
        self.assertEqual(bbs.read("USER.LST"), before)
        self.assertEqual(fx.listing(bbs.data), ["USER.LST"])
        self.assertTrue(bbs.read("ROSTRIM.LOG", bbs.main).endswith(
            b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted\r\n\r\n"))

    def test_a_record_lock_reads_as_locked(self):
        # A node's lock on the records a run is about to read.
        cases = (  # (file locked, run, status, message line)
            ("USER.LST", "ESTIMATE", 16, b"Read error on C:\\BBS\\DATA\\USER.LST"),
            ("USER.LST", "PROCESS", 16, b"Read error on C:\\BBS\\DATA\\USER.LST"),
            ("STATUS.DAT", "PROCESS", 8, b"Error reading STATUS.DAT"),
        )
        for name, mode, status, message in cases:
            bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
            before = {f: bbs.read(f) for f in fx.listing(bbs.data)}
            path = bbs.path(name) if name == "USER.LST" else os.path.join(bbs.main, name)
            holder = self.hold("records", path)
            try:
                r = run_wine([mode], bbs.main)
            finally:
                self.let_go(holder)
            if r.returncode == 0 and mode == "ESTIMATE":
                self.skipTest("this wine does not hold reads to another program's byte-range lock")
            with self.subTest(name=name, mode=mode):
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(r.stderr, message + b" - Reason: Locked by another program\r\n")
                self.assertEqual({f: bbs.read(f) for f in fx.listing(bbs.data)}, before)
            shutil.rmtree(os.path.join(self.tmp, "b"))

    def test_a_data_path_windows_cannot_hold_reads_as_on_linux(self):
        # A damaged STATUS.DAT: nothing to clean up under such a name, and
        # the user file's open says what Linux says.
        for bad in ("?", "*", "|", "\x01"):
            with self.subTest(repr(bad)):
                data_path = "C:\\BBS\\DA%sA\\" % bad
                lin = fx.Bbs(os.path.join(self.tmp, "linux"), sample_users(), data_path=data_path)
                win = fx.Bbs(os.path.join(self.tmp, "windows"), sample_users(), data_path=data_path)
                a, b = run_linux(["PROCESS"], lin.main), run_wine(["PROCESS"], win.main)
                self.assertEqual(a.returncode, 16, a.stdout + a.stderr)
                self.assertEqual(b.returncode, 16, b.stdout + b.stderr)
                reason = b" - Reason: No such file or directory\n"
                self.assertIn(reason, a.stderr)
                self.assertIn(windows_text(reason), b.stderr)
                # The same message line, the name shown as each console shows it.
                self.assertEqual(b.stderr.split(b"\r\n")[0], windows_text(a.stderr.split(b"\n")[0]))
                self.assertTrue(b.stderr.startswith(b"Error opening C:\\BBS\\DA"), b.stderr)
                self.assertEqual(os.listdir(win.data), ["USER.LST"])
                shutil.rmtree(os.path.join(self.tmp, "linux"))
                shutil.rmtree(os.path.join(self.tmp, "windows"))

    def test_hidden_system_and_archive_attributes_are_kept(self):
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        for flag in ("+h", "+s", "+a"):  # wine's attrib takes one at a time
            subprocess.run(["wine", "attrib", flag, wine_path(bbs.path("USER.LST"))], env=wine_env(),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=True)
        self.assertEqual(attributes(bbs.path("USER.LST")), {"A", "S", "H"})
        before = bbs.read("USER.LST")
        r = run_wine(["PROCESS", "BACKUP"], bbs.main)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotEqual(bbs.read("USER.LST"), before)  # a new file, not the old one kept
        # The archive bit is set on a new file whatever the old had (wine shows
        # it on every file, so only hidden and system tell here).
        self.assertEqual(attributes(bbs.path("USER.LST")), {"A", "S", "H"})
        self.assertEqual(attributes(bbs.path("USER.BAK")), {"A", "S", "H"})

    def test_the_exe_carries_its_manifest(self):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True,
                              check=True).stdout.decode()
        rsrc = dump.split("The .rsrc Resource Directory section:")[1]
        # Type 24 (RT_MANIFEST), name 1: the manifest Windows reads at start.
        self.assertRegex(rsrc, r"Type Table:.*\n.*Entry: ID: 0x000018,.*\n.*Name Table:.*\n"
                               r".*Entry: ID: 0x000001,")
        with open(EXE, "rb") as f:
            data = f.read()
        start = data.index(b"<?xml")
        end = data.index(b"</assembly>", start) + len(b"</assembly>")
        manifest = ET.fromstring(data[start:end])
        asm3 = "{urn:schemas-microsoft-com:asm.v3}"
        level = manifest.find(".//%srequestedExecutionLevel" % asm3)
        self.assertEqual(level.get("level"), "asInvoker")
        aware = manifest.find(".//{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")
        self.assertEqual(aware.text, "true")

    def test_forward_slash_data_path(self):
        # DOS itself takes C:/BBS/DATA/ for C:\\BBS\\DATA\\, and so must we:
        # the drive kept, the same folder found, the same files written.
        back = fx.Bbs(os.path.join(self.tmp, "back"), sample_users(), data_path="C:\\BBS\\DATA\\")
        for args in (["ESTIMATE"], ["PROCESS", "BACKUP"]):
            r = run_wine(args, back.main)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Without a drive too: /BBS/DATA/ is DOS's \\BBS\\DATA\\, not a folder
        # of whatever drive the run is started on.
        for i, data_path in enumerate(("C:/BBS/DATA/", "C:\\BBS/DATA\\", "C:/BBS/./NODE1/../DATA/",
                                       "/BBS/DATA/")):
            with self.subTest(data_path):
                fwd = fx.Bbs(os.path.join(self.tmp, "fwd%d" % i), sample_users(), data_path=data_path)
                for args in (["ESTIMATE"], ["PROCESS", "BACKUP"]):
                    r = run_wine(args, fwd.main)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                for name in ("USER.LST", "USER.BAK"):
                    self.assertEqual(fwd.read(name), back.read(name), name)
                self.assertEqual(fx.listing(fwd.data), ["USER.BAK", "USER.LST"])
                self.assertEqual(fwd.read("ROSTRIM.EST", fwd.main), back.read("ROSTRIM.EST", back.main))

    def test_a_data_path_naming_a_device_is_not_a_regular_file(self):
        # C:\\BBS\\DATA\\NUL. makes the user file C:\\BBS\\DATA\\NUL.USER.LST, which
        # Windows reads as the device: refused by its name in every mode,
        # never opened, and nothing made beside the board's files.
        for i, data_path in enumerate(("C:\\BBS\\DATA\\NUL.", "C:\\BBS\\DATA\\COM1:", "C:\\BBS\\DATA\\AUX.")):
            bbs = fx.Bbs(os.path.join(self.tmp, "dev%d" % i), sample_users(), data_path=data_path)
            for args in (["ESTIMATE"], ["PROCESS"]):
                with self.subTest(data_path=data_path, args=args):
                    r = run_wine(args, bbs.main)
                    self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
                    self.assertIn(b"Not a regular file", r.stdout + r.stderr)
            self.assertEqual(fx.listing(bbs.data), ["USER.LST"])

    def test_read_only_names_the_swap_meets_are_taken_as_linux_takes_them(self):
        """A read-only leftover is removed, and a read-only USER.BAK replaced,
        as Linux removes and replaces a file without write bits; a directory
        in a leftover's place is one, on both."""
        cases = (  # (the name, what is there, status, Windows' standard error has)
            ("USER.L$T", "read-only", 0, b""),
            ("USER.B$C", "read-only", 0, b""),
            # Moved up a generation by a rename, which a read-only file allows.
            ("USER.BAK", "read-only", 0, b""),
            ("USER.B$C", "directory", 20, b"Error deleting C:\\BBS\\DATA\\USER.B$C - Reason: Is a directory"),
        )
        for name, what, status, said in cases:
            with self.subTest(name=name, what=what):
                lin, win = self.twins(sample_users())
                for bbs in (lin, win):
                    if what == "directory":
                        os.mkdir(bbs.path(name))
                    else:
                        with open(bbs.path(name), "wb") as f:
                            f.write(b"left over")
                        os.chmod(bbs.path(name), 0o444)  # wine's read-only attribute
                a, b = run_linux(["PROCESS", "BACKUP"], lin.main), run_wine(["PROCESS", "BACKUP"], win.main)
                self.assertEqual(a.returncode, status, a.stdout + a.stderr)
                self.assertEqual(b.returncode, status, b.stdout + b.stderr)
                self.assertIn(said, b.stderr)
                if said.startswith(b"Error"):
                    self.assertIn(said, a.stderr)
                self.assertEqual(fx.listing(win.data), fx.listing(lin.data))
                names = [("USER.LST", False)] + ([("USER.BAK", False)] if status == 0 else [])
                self.assert_same_files(lin, win, names)
                if status == 0:
                    # The new USER.BAK is the old USER.LST, with its attributes.
                    self.assertNotIn("R", attributes(win.path("USER.BAK")))
                if name == "USER.BAK":
                    self.assert_same_files(lin, win, [("USER.BK1", False)])
                    self.assertIn("R", attributes(win.path("USER.BK1")))
                shutil.rmtree(os.path.join(self.tmp, "linux"))
                shutil.rmtree(os.path.join(self.tmp, "windows"))

    def test_redirected_output_is_a_windows_text_file(self):
        # As the nightly event's log gets it: the Linux build's streams in
        # the console's code page, with CR LF.
        lin, win = self.twins(sample_users())
        for args in (["ESTIMATE"], ["PROCESS", "BACKUP"], ["BOGUS"]):
            with self.subTest(args=args):
                a, b = run_linux(args, lin.main), run_wine(args, win.main)
                self.assertEqual(b.returncode, a.returncode)
                self.assertEqual(b.stdout, windows_text(a.stdout))
                # Less what wine itself says of its prefix.
                said = b"".join(l for l in b.stderr.splitlines(True) if not l.startswith(b"wine: "))
                self.assertEqual(said, windows_text(a.stderr))
                if args == ["ESTIMATE"]:
                    self.assertIn(b"Progress: " + b"\xdb" * 20, b.stdout)  # the bar, in code page 437
                    self.assertNotIn(b"\n", b.stdout.replace(b"\r\n", b""))

    def test_a_reader_that_passes_is_waited_for(self):
        # A virus scanner reads the USER.L$T a stopped run left just as the
        # run would remove it, and lets go half a second later.
        lin, win = self.twins(sample_users())
        for bbs in (lin, win):
            with open(bbs.path("USER.L$T"), "wb") as f:
                f.write(b"x" * 100000)
        scanner = subprocess.Popen(["wine", HOLD, "passing", wine_path(win.path("USER.L$T")),
                                    wine_path(os.path.join(win.main, "ROSTRIM.LOG"))],
                                   env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            self.assertEqual(scanner.stdout.readline().strip(), b"ready")
            b = run_wine(["PROCESS", "BACKUP"], win.main)
        finally:
            scanner.communicate(timeout=60)
        a = run_linux(["PROCESS", "BACKUP"], lin.main)
        self.assertEqual(a.returncode, 0, a.stdout + a.stderr)
        self.assertEqual(b.returncode, 0, b.stdout + b.stderr)
        self.assertEqual(scanner.returncode, 0)
        self.assert_same_files(lin, win, [("USER.LST", False), ("USER.BAK", False), ("ROSTRIM.LOG", True)])
        self.assertEqual(fx.listing(win.data), ["USER.BAK", "USER.LST"])

    @contextlib.contextmanager
    def drive(self, letter, folder):
        """folder as one of wine's drives, as a subst R: or a mounted share
        would have it on Windows."""
        link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", letter.lower() + ":")
        self.assertFalse(os.path.lexists(link), link)
        os.symlink(folder, link)
        try:
            yield
        finally:
            os.remove(link)

    def stray_c(self, users):
        """A real C:\\BBS\\DATA\\USER.LST that is not the board's."""
        stray = fx.Bbs(os.path.join(os.environ["WINEPREFIX"], "drive_c"), users)
        self.addCleanup(shutil.rmtree, stray.main, True)
        return stray

    def test_a_board_on_a_drive_root_is_found_there_not_on_c(self):
        # The emulator's C: is the whole drive R:; the search reaches R:\
        # itself, and never takes the host's own C: for it.
        stray = self.stray_c([fx.user("STRAY %d" % i, "Not Ours", "01/01/90", 1) for i in range(3)])
        stray_before = stray.snapshot()
        lin, win = self.twins(sample_users())
        with self.drive("R", win.root):
            for args in (["ESTIMATE"], ["PROCESS", "BACKUP"]):
                a, b = run_linux(args, lin.main), run_wine(args, win.main)
                self.assertEqual(a.returncode, 0, a.stdout + a.stderr)
                self.assertEqual(b.returncode, 0, b.stdout + b.stderr)
        self.assert_same_files(lin, win, [("ROSTRIM.EST", True), ("ROSTRIM.LOG", True),
                                          ("USER.LST", False), ("USER.BAK", False)])
        self.assertEqual(stray.snapshot(), stray_before)
        self.assertFalse(stray.exists("USER.BAK"))

    def test_a_stray_real_c_bbs_is_never_the_board(self):
        # The board's main directory lies inside the real C: (as
        # C:\dosbox\c\BBS) and its DATA folder is missing: the search
        # reaches the real C:\ and must not take its BBS\DATA for the board.
        stray = self.stray_c([fx.user("STRAY %d" % i, "Not Ours", "01/01/90", 1) for i in range(3)])
        stray_before = stray.snapshot()
        board = fx.Bbs(os.path.join(os.environ["WINEPREFIX"], "drive_c", "dosbox", "c"), sample_users())
        self.addCleanup(shutil.rmtree, os.path.join(os.environ["WINEPREFIX"], "drive_c", "dosbox"), True)
        shutil.rmtree(board.data)
        for args in (["ESTIMATE"], ["PROCESS", "BACKUP"]):
            with self.subTest(args=args):
                r = run_wine(args, board.main)
                self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
                self.assertIn(b"Error opening C:\\BBS\\DATA\\USER.LST - Reason: No such file or directory",
                              r.stderr)
                self.assertIn(b"Looked for \\BBS\\DATA\\USER.LST under C:\\dosbox\\c\\BBS and each folder "
                              b"above it; set ROSTRIM_DRIVE_C to the folder that stands for C:", r.stderr)
                self.assertNotIn(b"STRAY", r.stdout + r.stderr)
        self.assertEqual(stray.snapshot(), stray_before)
        self.assertFalse(stray.exists("USER.BAK"))
        # Where it is the board, the variable says so.
        r = run_wine(["ESTIMATE"], board.main, {"ROSTRIM_DRIVE_C": "C:\\"})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(b"STRAY 1", board.read("ROSTRIM.EST", board.main))

    def test_a_held_generation_is_the_one_named(self):
        # A backup program reads USER.BK3 as the backups move up: the old
        # file stays USER.B$K, and the message names the file that is held.
        bbs = fx.Bbs(os.path.join(self.tmp, "b"), sample_users())
        for name in ("USER.BAK", "USER.BK1", "USER.BK2", "USER.BK3"):
            with open(bbs.path(name), "wb") as f:
                f.write(b"the backup " + name.encode())
        holder = self.hold("read", bbs.path("USER.BK3"))
        try:
            r = run_wine(["PROCESS", "BACKUP"], bbs.main)
        finally:
            self.let_go(holder)
        self.assertEqual(r.returncode, 20, r.stdout + r.stderr)
        self.assertIn(b"Error renaming C:\\BBS\\DATA\\USER.BK3 - Reason: ", r.stderr)
        self.assertIn(b"The old user file is kept as C:\\BBS\\DATA\\USER.B$K", r.stderr)
        self.assertEqual(bbs.read("USER.BK3"), b"the backup USER.BK3")
        self.assertTrue(bbs.exists("USER.B$K"))

    def root_board(self, where):
        """A board whose data path is C:\\, its USER.LST at the drive's root,
        and in its main directory files of the swap's names that are the
        main directory's own."""
        bbs = fx.Bbs(where, sample_users(), data_path="C:\\")
        os.rename(bbs.path("USER.LST"), os.path.join(bbs.root, "USER.LST"))
        os.rmdir(bbs.data)
        for name in ("USER.B$C", "USER.B$K", "USER.LST"):
            with open(os.path.join(bbs.main, name), "wb") as f:
                f.write(b"the main directory's own " + name.encode())
        return bbs

    def test_a_drive_variable_names_the_root_however_written(self):
        lin = self.root_board(os.path.join(self.tmp, "linux"))
        a = subprocess.run([LINUX, "PROCESS", "BACKUP"], cwd=lin.main, stdin=subprocess.DEVNULL,
                           env=dict(term.base_env(term.faked(NOW)), ROSTRIM_DRIVE_C=lin.root),
                           capture_output=True, timeout=120)
        self.assertEqual(a.returncode, 0, a.stdout + a.stderr)
        for i, value in enumerate(("Y:", "Y:/", "Y:\\", "\\\\?\\Y:\\")):
            with self.subTest(value):
                win = self.root_board(os.path.join(self.tmp, "w%d" % i))
                main_before = {n: win.read(n, win.main) for n in os.listdir(win.main)}
                with self.drive("Y", win.root):
                    b = run_wine(["PROCESS", "BACKUP"], win.main, {"ROSTRIM_DRIVE_C": value})
                self.assertEqual(b.returncode, 0, b.stdout + b.stderr)
                self.assertNotIn(b"left by a stopped run", b.stderr)
                for name in ("USER.LST", "USER.BAK"):
                    self.assertEqual(win.read(name, win.root), lin.read(name, lin.root), name)
                self.assertEqual(win.read("ROSTRIM.LOG", win.main), lin.read("ROSTRIM.LOG", lin.main))
                main_before["ROSTRIM.LOG"] = win.read("ROSTRIM.LOG", win.main)
                self.assertEqual({n: win.read(n, win.main) for n in os.listdir(win.main)}, main_before)

    def test_a_data_path_of_a_drive_root_needs_its_variable(self):
        # C:\ names no folder: every folder above would hold USER.LST, the
        # main directory first, so nothing is looked for without the variable.
        lin, win = self.root_board(os.path.join(self.tmp, "linux")), self.root_board(os.path.join(self.tmp, "w"))
        for bbs, run in ((lin, run_linux), (win, run_wine)):
            before = {d: sorted(os.listdir(d)) for d in (bbs.root, bbs.main)}
            for mode in ("ESTIMATE", "PROCESS"):
                with self.subTest(run=run.__name__, mode=mode):
                    r = run([mode, "BACKUP"] if mode == "PROCESS" else [mode], bbs.main)
                    self.assertEqual(r.returncode, 16, r.stdout + r.stderr)
                    self.assertIn(b"Error opening C:\\USER.LST", r.stdout + r.stderr)
                    self.assertIn(b" - Reason: No such file or directory", r.stderr)
                    self.assertIn(b"Looked for nothing: C:\\USER.LST names no folder to search for; "
                                  b"set ROSTRIM_DRIVE_C to the folder that stands for C:", r.stdout + r.stderr)
            self.assertEqual(bbs.read("USER.LST", bbs.root), lin.read("USER.LST", lin.root))
            for name in ("USER.B$C", "USER.B$K", "USER.LST"):
                self.assertEqual(bbs.read(name, bbs.main), b"the main directory's own " + name.encode())
            after = {d: sorted(os.listdir(d)) for d in (bbs.root, bbs.main)}
            after[bbs.main] = [n for n in after[bbs.main] if not n.startswith("ROSTRIM.")]
            self.assertEqual(after, before)

    def test_the_console_shows_colours_and_glyphs(self):
        # Wine draws its console on the pseudo-terminal; it breaks the
        # banner's long line where Windows would not, so only the rows
        # below it are compared with the Linux build's screen.
        users = sample_users()
        lin, win = self.twins(users)
        env = term.faked(NOW)
        a = term.run_tty(["ESTIMATE"], cwd=lin.main, env=env)
        b = term.run_tty(["ESTIMATE"], cwd=win.main, prefix=("wine",), program=EXE,
                         env=dict(env, WINEPREFIX=os.environ["WINEPREFIX"], WINEDEBUG="-all"))
        self.assertEqual(b.status, 0)
        want = {a.lines()[i]: a.colour_runs(i) for i in range(len(a.lines())) if a.lines()[i]}
        got = {b.lines()[i]: b.colour_runs(i) for i in range(len(b.lines())) if b.lines()[i]}
        for start in ("ESTIMATE Mode - Using C:\\BBS\\DATA\\USER.LST", "Progress: " + "\u2588" * 20,
                      "Processing Totals:", "   Users Eligible for Delete =",
                      "   Total Users Processed"):
            rows = [t for t in want if t.startswith(start)]
            self.assertEqual(len(rows), 1, start)
            self.assertIn(rows[0], got)
            self.assertEqual(got[rows[0]], want[rows[0]], start)

if __name__ == "__main__":
    unittest.main()
