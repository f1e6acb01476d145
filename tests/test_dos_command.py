"""ROSTRIM.COM in the real DOSBox, headless: the board's batch file calls it
as a DOS program, the host side runs rostrim for it, and IF ERRORLEVEL sees
the run's status. The emulator and the host side are the real ones
(contrib/dosbox-event); answers that only a broken host side would give
come from a stand-in (stand_in_host.py)."""

import os
import shlex
import shutil
import subprocess
import sys
import time
import unittest

import bbsfixture as fx
from term import BIN, FAKETIME_LIB, ScratchTest, base_env, faked, slowed, strace_usable, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
CONTRIB = os.path.join(HERE, "..", "contrib")
WRAPPER = os.path.join(CONTRIB, "dosbox-event")
STAND_IN_HOST = os.path.join(HERE, "stand_in_host.py")
BUILD = os.path.dirname(BIN)
COM = os.path.join(BUILD, "ROSTRIM.COM")
HOST_SIDE = os.path.join(BUILD, "rostrim-event")
DOSBOX = shutil.which("dosbox")
NASM = shutil.which("nasm")
XVFB = shutil.which("Xvfb")
XDOTOOL = shutil.which("xdotool")
WHEN = "1991-11-06 14:05:00"
NO_HOST = (b"ROSTRIM: no answer from the host. Start the board with rostrim-dosbox-event,"
           b" which runs rostrim for it.\r\n")
# IF ERRORLEVEL N holds for N and above: the last of these that holds names
# the level, or the band above a status that ends it.
LEVELS = (0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 255)


def without_dosbox():
    if not DOSBOX:
        return "dosbox is not installed"
    if not os.path.exists(COM):
        return "ROSTRIM.COM is not built (nasm not found)"
    if not os.path.exists(HOST_SIDE):
        return "rostrim-event is not built"
    return None


def recorded(line):
    """A batch line, and after a ROSTRIM line the lines that add its
    errorlevel to LEVELS.TXT."""
    out = [line]
    if line.upper().startswith(b"ROSTRIM"):
        out.append(b"set L=none")
        out += [b"if errorlevel %d set L=%d" % (n, n) for n in LEVELS]
        out.append(b"echo %L%>> LEVELS.TXT")
    return out


@unittest.skipIf(without_dosbox(), without_dosbox())
class DosCommand(ScratchTest):

    def setUp(self):
        super().setUp()
        self.bbs = fx.Bbs(self.root, fx.nightly_users())
        self.old = self.bbs.read("USER.LST")
        shutil.copy(COM, os.path.join(self.bbs.main, "ROSTRIM.COM"))
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        # The emulator notes each start of its own; rostrim runs on the
        # board's clock, and the emulator on the real one.
        self.emulator = self.script("dosbox", f'echo start >> {self.root}/starts\n'
                                              f'exec {DOSBOX} "$@"')
        self.rostrim = self.script("rostrim", f'LD_PRELOAD={FAKETIME_LIB} FAKETIME="@{WHEN}" '
                                              f'FAKETIME_DONT_RESET=1 exec {BIN} "$@"')
        # The wrapper takes the rostrim-event beside the program ROSTRIM names.
        os.symlink(HOST_SIDE, os.path.join(self.bin, "rostrim-event"))
        self.log = os.path.join(self.root, "event.log")
        self.env = base_env(dict(HOME=self.root, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                                 ROSTRIM=self.rostrim, ROSTRIM_LOG=self.log,
                                 PATH=self.bin + ":/usr/bin:/bin"))

    def script(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
        return path

    def conf(self, autoexec=None, node=1):
        """The shipped dosbox.conf with the scratch root as drive C."""
        with open(os.path.join(CONTRIB, "dosbox.conf")) as f:
            text = f.read()
        self.assertIn("mount c ~/dos/c\n", text)
        text = text.replace("mount c ~/dos/c\n", f"mount c {self.root}\n")
        text = text.replace("SET ROSTRIM_NODE=1\n", f"SET ROSTRIM_NODE={node}\n")
        if autoexec:
            text = text.replace("call BBS.BAT\n", autoexec + "\n")
        path = os.path.join(self.root, f"node{node}.conf")
        with open(path, "w") as f:
            f.write(text)
        return path

    def batch(self, lines):
        with open(os.path.join(self.bbs.main, "BBS.BAT"), "wb") as f:
            f.write(b"\r\n".join([b"@echo off"] + [r for line in lines for r in recorded(line)])
                    + b"\r\n")

    def run_board(self, lines, host="wrapper", plan=None, timeout=120, during=None):
        """Runs BBS.BAT in the emulator, started by the host side (the
        wrapper, the stand-in with its plan of answers, or none); gives the
        errorlevels it recorded and the seconds the emulator lived.
        during(proc) runs while it lives."""
        self.batch(lines)
        emulator = [self.emulator, "-conf", self.conf()]
        if host == "wrapper":
            command = [WRAPPER, self.bbs.main] + emulator
        elif host == "stand-in":
            command = [sys.executable, STAND_IN_HOST, self.bbs.main, plan] + emulator
        else:
            command = emulator
        began = time.time()
        proc = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            if during:
                during(proc)
            out, _ = proc.communicate(timeout=timeout)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        seconds = time.time() - began
        levels_file = os.path.join(self.bbs.main, "LEVELS.TXT")
        self.assertTrue(os.path.exists(levels_file), out.decode("latin-1"))
        with open(levels_file, "rb") as f:
            levels = [int(x) if x.isdigit() else x.decode() for x in f.read().split()]
        return levels, seconds

    def start_display(self):
        """A display of its own (Xvfb), for a key that reaches the emulator
        as a typed one."""
        r, w = os.pipe()
        xvfb = subprocess.Popen([XVFB, "-displayfd", str(w), "-screen", "0", "800x600x24",
                                 "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        with os.fdopen(r) as f:
            display = ":" + f.readline().strip()
        self.assertNotEqual(display, ":", "Xvfb did not start")
        return display

    def main_file(self, name):
        return self.bbs.read(name, self.bbs.main)

    def starts(self):
        with open(os.path.join(self.root, "starts")) as f:
            return len(f.read().split())

    def assert_nothing_left(self):
        self.assertEqual([n for n in os.listdir(self.bbs.main) if n.upper().startswith("RTRIM")],
                         [])

    def assert_dos_text(self, data):
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), data)

    def test_the_nightly_batch_trims_and_estimates_in_one_emulator(self):
        with open(os.path.join(self.bbs.main, "ROSTRIM.LOG"), "wb") as f:
            f.write(b"an earlier night\r\n")
        levels, _ = self.run_board([b"ROSTRIM PROCESS BACKUP", b"ROSTRIM ESTIMATE > OUT.TXT",
                                    b"ROSTRIM foo > FOO.TXT"])
        self.assertEqual(levels, [0, 0, 4])
        self.assertEqual(self.starts(), 1)
        new = self.bbs.read("USER.LST")
        self.assertEqual(sum(1 for r in fx.records_of(new) if r[406] & 2), 20)
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        log = self.main_file("ROSTRIM.LOG")
        self.assertTrue(log.startswith(b"an earlier night\r\n"))
        self.assertIn(b"Users Deleted in this run =   20", log)
        # The estimate ran after the trim, on the file the trim left.
        out = self.main_file("OUT.TXT")
        self.assertIn(b"ESTIMATE Mode - Using C:\\BBS\\DATA\\USER.LST", out)
        self.assertIn(b"\r\n   Already Deleted Users     =   20\r\n", out)
        self.assertIn(b"\r\n   Users Eligible for Delete =    0", out)
        self.assertIn(b"\r\n   Total Users Processed     =   45\r\n", out)
        # DOS text: the bar's full blocks in code page 437, as the console draws them.
        self.assertIn(b"\r\nProgress: " + b"\xdb" * 20, out)
        self.assert_dos_text(out)
        self.assertIn(b"ERROR! Invalid Parameter: FOO\r\n", self.main_file("FOO.TXT"))
        self.assert_nothing_left()

    def test_a_second_node_holding_the_user_file_is_refused_and_nothing_changes(self):
        """The other node is another emulator, whose DOS program holds
        USER.LST open for writing as a node of the board does."""
        if not NASM:
            self.skipTest("nasm is not installed")
        source = os.path.join(self.root, "hold.asm")
        with open(source, "w") as f:
            f.write("org 100h\n"
                    "mov ax, 3D02h\nmov dx, user_lst\nint 21h\njc gone\n"
                    "mov ah, 3Ch\nxor cx, cx\nmov dx, flag\nint 21h\njc gone\n"
                    "idle: sti\nhlt\njmp idle\n"
                    "gone: mov ax, 4C01h\nint 21h\n"
                    "user_lst db 'C:\\BBS\\DATA\\USER.LST', 0\nflag db 'HELD.FLG', 0\n")
        subprocess.run([NASM, "-f", "bin", "-o", os.path.join(self.bbs.main, "HOLD.COM"), source],
                       check=True)
        other = subprocess.Popen([DOSBOX, "-conf", self.conf("HOLD", node=2)], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        wait_for(lambda: self.bbs.exists("HELD.FLG", self.bbs.main) or other.poll() is not None)
        self.assertIsNone(other.poll())
        os.remove(os.path.join(self.bbs.main, "HELD.FLG"))
        before = self.bbs.snapshot()
        levels, _ = self.run_board([b"ROSTRIM PROCESS BACKUP > OUT.TXT"])
        self.assertEqual(levels, [16])
        out = self.main_file("OUT.TXT")
        self.assertRegex(out, rb"USER\.LST is open for writing by dosbox \(pid \d+\)")
        after = self.bbs.snapshot()
        # The batch's own files, the log's section header and the host side's marker.
        for name in ("BBS.BAT", "LEVELS.TXT", "OUT.TXT", "ROSTRIM.LOG", "EVENT.RUN"):
            after.pop(os.path.join(self.bbs.main, name), None)
            before.pop(os.path.join(self.bbs.main, name), None)
        self.assertEqual(after, before)
        self.assert_nothing_left()

    def test_without_a_host_side_it_gives_up_after_30_seconds(self):
        levels, seconds = self.run_board([b"ROSTRIM PROCESS BACKUP > OUT.TXT"], host="none")
        self.assertEqual(levels, [255])
        self.assertEqual(self.main_file("OUT.TXT"), NO_HOST)
        self.assertGreaterEqual(seconds, 30)
        self.assertLess(seconds, 45)  # the emulator's own start and end, on a busy machine
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])
        self.assertFalse(self.bbs.exists("ROSTRIM.LOG", self.bbs.main))
        self.assert_nothing_left()

    @unittest.skipUnless(XVFB and XDOTOOL, "Xvfb and xdotool are not installed")
    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_ctrl_c_while_it_waits_stops_the_run_at_its_next_safe_point(self):
        display = self.start_display()
        self.env.pop("SDL_VIDEODRIVER")
        self.env["DISPLAY"] = display
        # Each read of USER.LST held a while, so the pass outlasts the key.
        self.script("rostrim", "exec " + shlex.join(slowed(self.bbs.path("USER.LST"), 0.3,
                                                env=faked(WHEN))) + f' {BIN} "$@"')

        def ctrl_c(proc):
            wait_for(lambda: self.bbs.exists("USER.L$T") or proc.poll() is not None, 60)
            if not self.bbs.exists("USER.L$T"):
                out, _ = proc.communicate(timeout=30)
                self.fail("the run has not begun its pass: " + out.decode("latin-1"))
            window = []
            wait_for(lambda: window.extend(subprocess.run(
                [XDOTOOL, "search", "--name", "DOSBox"], env=self.env, capture_output=True,
                text=True).stdout.split()) or window)
            subprocess.run([XDOTOOL, "windowfocus", "--sync", window[0]], env=self.env, check=True)
            subprocess.run([XDOTOOL, "key", "ctrl+c"], env=self.env, check=True)

        levels, _ = self.run_board([b"ROSTRIM PROCESS BACKUP > OUT.TXT"], during=ctrl_c)
        self.assertEqual(levels, [255])
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(fx.listing(self.bbs.data), ["USER.LST"])
        stopped = b"Stopped by SIGINT; C:\\BBS\\DATA\\USER.LST not changed"
        self.assertEqual(fx.last_lines(self.main_file("ROSTRIM.LOG"), 2),
                         [stopped, b"C:\\BBS\\DATA\\USER.LST not replaced; no user was deleted"])
        self.assertIn(stopped + b"\r\n", self.main_file("OUT.TXT"))
        self.assert_nothing_left()

    def test_answers_are_read_as_sent_and_each_node_asks_under_its_own_name(self):
        plan = os.path.join(self.root, "plan")
        os.makedirs(plan)
        long_text = b"".join(b"line %05d \xdb\xb0\r\n" % i for i in range(1000))
        answers = [
            (b"16\r\n\xdb\xb0 C:\\BBS\\DATA\\USER.LST\r\nsecond\r\n", 16),
            (b"20\r\n" + long_text, 20),  # past one read of the answer
            (b"300\r\nover\r\n", 255),
            (b"abc\r\nnot a number\r\n", 255),
            (b"0\nno CR\r\n", 255),
            (b"", 255),
            (b"0\r\n", 0),
        ]
        for n, (answer, _) in enumerate(answers):
            with open(os.path.join(plan, str(n)), "wb") as f:
                f.write(answer)
        lines = [b"ROSTRIM  estimate\tNoLog  x\xe9 > A0.TXT"] + \
            [b"ROSTRIM PROCESS > A%d.TXT" % n for n in range(1, len(answers))]
        nodes = [(b"7", "RTRIM007"), (b"999", "RTRIM999"), (b"0", "RTRIM001"),
                 (b"1000", "RTRIM001"), (b"2x", "RTRIM001"), (b"", "RTRIM001")]
        node_levels = [4, 8, 12, 16, 20, 0]
        for n, level in enumerate(node_levels, start=len(answers)):
            with open(os.path.join(plan, str(n)), "wb") as f:
                f.write(b"%d\r\n" % level)
            lines += [b"SET ROSTRIM_NODE=" + nodes[n - len(answers)][0], b"ROSTRIM"]
        # What a run cut short left must not be read as the first answer.
        with open(os.path.join(self.bbs.main, "RTRIM001.ANS"), "wb") as f:
            f.write(b"0\r\nstale\r\n")
        levels, _ = self.run_board(lines, host="stand-in", plan=plan)
        self.assertEqual(levels, [want for _, want in answers] + node_levels)
        for n, (answer, _) in enumerate(answers):
            shown = self.main_file(f"A{n}.TXT")
            self.assertEqual(shown, answer.partition(b"\n")[2], n)
        with open(os.path.join(plan, "requests")) as f:
            requests = f.read().splitlines()
        self.assertEqual(requests[0], r"RTRIM001 b' estimate\tNoLog  x\xe9'")
        self.assertEqual(requests[1], "RTRIM001 b'PROCESS'")
        self.assertEqual([r.split()[0] for r in requests[len(answers):]], [s for _, s in nodes])
        self.assertEqual(self.starts(), 1)
        self.assert_nothing_left()


if __name__ == "__main__":
    unittest.main()
