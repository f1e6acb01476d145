"""contrib/dosbox-event.cmd, for the Windows Task Scheduler, and the
rostrim-event.exe it runs, under wine with a stand-in for the emulator
(stand_in_dosbox.cmd) and rostrim.exe: the nightly-event loop, and the
serving loop with the test as the DOS side (bbsfixture.DosSide). Needs
ROSTRIM_EXE (rostrim-event.exe beside it) and HOLD_EXE, as test_windows
does."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import bbsfixture as fx  # noqa: E402
import term  # noqa: E402

EXE = os.environ["ROSTRIM_EXE"]
HOLD = os.environ["HOLD_EXE"]
WRAPPER = os.path.join(HERE, "..", "..", "contrib", "dosbox-event.cmd")
STAND_IN = os.path.join(HERE, "stand_in_dosbox.cmd")


def dos(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(extra=None):
    env = term.base_env(term.faked("1991-11-06 14:05:00"))
    env.update({"WINEPREFIX": os.environ["WINEPREFIX"], "WINEDEBUG": "-all",
                "HOME": os.environ.get("HOME", "/root")})
    env.update(extra or {})
    return env


def setUpModule():
    # One wine server and its services for the module, started with nothing
    # of ours open, so that none of them holds a test's pipes open.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=wine_env(), **quiet)
    subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_env(), timeout=300, **quiet)


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=wine_env(), stderr=subprocess.DEVNULL)


class EventCmd(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rostrim-event-")
        self.bbs = fx.Bbs(self.tmp, fx.nightly_users())
        self.old = self.bbs.read("USER.LST")
        self.state = os.path.join(self.tmp, "state")
        os.mkdir(self.state)
        open(os.path.join(self.state, "event1"), "w").close()
        self.log = os.path.join(self.tmp, "event.log")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def command(self, program=EXE):
        env = wine_env({"ROSTRIM": dos(program), "ROSTRIM_LOG": dos(self.log),
                        "ROSTRIM_TRIES": "2", "ROSTRIM_WAIT": "0"})
        return ["wine", "cmd", "/c", dos(WRAPPER), dos(self.bbs.main), "cmd", "/c",
                dos(STAND_IN), dos(self.bbs.main), dos(self.state)], env

    def run_wrapper(self, status=0, program=EXE):
        command, env = self.command(program)
        r = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=300)
        self.assertEqual(r.returncode, status, r.stdout + r.stderr)
        self.stderr = r.stderr
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1")

    def start(self, n):
        with open(os.path.join(self.state, f"start{n}.LST"), "rb") as f:
            return f.read()

    def test_the_event_trims_with_the_board_down_and_starts_it_again(self):
        log = self.run_wrapper()
        self.assertEqual(self.start(1), self.old)
        trimmed = self.bbs.read("USER.LST")
        self.assertEqual(self.start(2), trimmed)
        self.assertEqual(sum(1 for r in fx.records_of(trimmed)[1:] if r[406] & 2), 20)
        self.assertEqual(self.bbs.read("USER.BAK"), self.old)
        self.assertFalse(self.bbs.exists("EVENT.FLG", self.bbs.main))
        self.assertIn("rostrim PROCESS BACKUP: status 0, done", log)
        self.assertIn("no event flag: the board was shut down", log)

    def test_a_held_user_file_is_tried_again_then_left_to_the_sysop(self):
        holder = subprocess.Popen(["wine", HOLD, "write", dos(self.bbs.path("USER.LST"))],
                                  env=wine_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"ready")
            log = self.run_wrapper(status=16)
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(self.start(2), self.old)
        self.assertIn("status 16, the user file cannot be used as it is (try 1 of 2)", log)
        self.assertIn("status 16, the user file cannot be used as it is (try 2 of 2)", log)
        self.assertIn("is open by", log)
        self.assertIn("giving up for tonight", log)
        # Told where the sysop sees it, and in the loop's exit code.
        line = f"rostrim failed: status 16: C:\\BBS\\DATA\\USER.LST is open by "
        self.assertIn(line.encode(), self.stderr)
        # The path as rostrim-event reads a setting's path: '/' between its parts.
        self.assertIn(f"; see {dos(self.log)}".replace("\\", "/").encode(), self.stderr)
        self.assertIn(line, log)

    def test_the_serving_loop_answers_each_node(self):
        """Two nodes asking at once each get their own answer, as DOS text;
        a request from before the emulator's start is removed unrun."""
        open(os.path.join(self.state, "serve1"), "w").close()
        os.remove(os.path.join(self.state, "event1"))
        stale = os.path.join(self.bbs.main, "RTRIM009.REQ")
        with open(stale, "wb") as f:
            f.write(b"PROCESS")
        os.utime(stale, (1, 1))
        command, env = self.command()
        host = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            term.wait_for(lambda: os.path.exists(os.path.join(self.state, "start1.LST")), 120)
            sides = {1: fx.DosSide(self.bbs.main, 1), 2: fx.DosSide(self.bbs.main, 2)}
            sides[1].ask(b"estimate")
            sides[2].ask(b"FOO")
            answers = {n: side.answer(timeout=120) for n, side in sides.items()}
        finally:
            open(os.path.join(self.state, "quit"), "w").close()
            err = host.communicate(timeout=300)[1]
        self.assertEqual(host.returncode, 0, err)
        status, text = answers[1]
        self.assertEqual(status, 0, text)
        self.assertIn(b"Users Eligible for Delete =   20", text)
        self.assertIn(b"Progress: " + b"\xdb" * 20, text)
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        status, text = answers[2]
        self.assertEqual(status, 4, text)
        self.assertIn(b"ERROR! Invalid Parameter: FOO\r\n", text)
        self.assertEqual(self.bbs.read("USER.LST"), self.old)
        self.assertEqual(sorted(n for n in os.listdir(self.bbs.main) if n.startswith("RTRIM")), [])
        with open(self.log, "rb") as f:
            log = f.read().decode("latin-1")
        self.assertIn("node 1: rostrim estimate: status 0, ", log)
        self.assertIn("node 2: rostrim FOO: status 4, ", log)
        self.assertIn("stale request RTRIM009.REQ", log)


if __name__ == "__main__":
    unittest.main()
