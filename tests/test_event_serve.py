"""The host side of the board's ROSTRIM command: rostrim-dosbox-event runs a
stand-in for the emulator, and the test is the DOS side (bbsfixture.DosSide),
writing its requests and reading the answers in the main directory as
ROSTRIM.COM does. Each request gets one run of rostrim in the main directory,
its status and its output as DOS text; a stop file stops the run; requests
from before the emulator's start are not run; and run by root over links the
board's account planted, nothing of root's is touched."""

import os
import socket
import subprocess
import sys
import time
import unittest

import bbsfixture as fx
from term import (BIN, ScratchTest, faked, host_env, setpriv_usable, slowed, strace_usable,
                  wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "..", "contrib", "dosbox-event")
STAND_IN = os.path.join(HERE, "stand_in_dosbox.py")
WHEN = faked("1991-11-06 14:05:00")
BOARD = 1  # daemon: the board's account, in its own group only


def exchange_files(main):
    return sorted(n for n in os.listdir(main) if n.upper().startswith("RTRIM"))


class ServingLoop(ScratchTest):

    def start(self, bbs, before=None, clock=WHEN, **settings):
        """The host side over bbs, its emulator up until quit(); before(bbs)
        runs ahead of its start."""
        if before:
            before(bbs)
        plan = os.path.join(self.root, "plan")
        with open(plan, "w") as f:
            f.write("serve")
        self.log = os.path.join(self.root, "event.log")
        env = host_env(dict(clock, **dict(dict(ROSTRIM=BIN, ROSTRIM_LOG=self.log), **settings)))
        self.host = subprocess.Popen([WRAPPER, bbs.main, sys.executable, STAND_IN, bbs.main, plan],
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        wait_for(lambda: os.path.exists(os.path.join(self.root, "starts")))

    def tearDown(self):
        if getattr(self, "host", None):
            self.quit()
        super().tearDown()

    def quit(self):
        """Shuts the board down; gives the host side's status and stderr."""
        if self.host.returncode is not None:
            return self.host.returncode, self.err
        open(os.path.join(self.root, "quit"), "w").close()
        out, err = self.host.communicate(timeout=60)
        self.host.stdout.close()
        self.host.stderr.close()
        self.err = err
        return self.host.returncode, err

    def read_log(self):
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1")

    def test_a_request_is_answered_with_the_runs_status_and_dos_text(self):
        bbs = fx.Bbs(self.root, fx.nightly_users())
        old = bbs.read("USER.LST")
        self.start(bbs)
        cases = [
            # The words as typed, in any case; the run's plain form, as under cron.
            (b"estimate", 0, [b"Users Eligible for Delete =   20", b"Progress: " + b"\xdb" * 20]),
            (b"FOO", 4, [b"ERROR! Invalid Parameter: FOO\r\n", b"Usage:   ROSTRIM PROCESS"]),
            (b"  PROCESS\tBACKUP ", 0, [b"Users Deleted in this run =   20"]),
        ]
        dos = fx.DosSide(bbs.main)
        for tail, status, shown in cases:
            with self.subTest(tail=tail):
                dos.ask(tail)
                self.assertTrue(dos.acknowledged())
                got, text = dos.answer()
                self.assertEqual(got, status, text)
                for piece in shown:
                    self.assertIn(piece, text)
                self.assertNotIn(b"\x1b", text)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), text)
                self.assertEqual(exchange_files(bbs.main), [])
        self.assertEqual(bbs.read("USER.BAK"), old)
        self.assertIn(b"Users Eligible for Delete =   20", bbs.read("ROSTRIM.EST", bbs.main))
        self.assertEqual(self.quit(), (0, b""))
        log = self.read_log()
        self.assertIn("node 1: rostrim estimate: status 0, ", log)
        self.assertIn("node 1: rostrim FOO: status 4, ", log)
        self.assertIn("node 1: rostrim PROCESS BACKUP: status 0, ", log)
        self.assertIn("no event flag: the board was shut down", log)

    def test_a_refused_run_says_why_on_both_sides(self):
        """A held user file: the DOS side gets 16 and rostrim's message; the
        host side says the same on standard error and in the log, and ends
        with 16 when the board is shut down."""
        bbs = fx.Bbs(self.root, fx.users(4))
        self.start(bbs)
        with open(bbs.path("USER.LST"), "r+b"):
            dos = fx.DosSide(bbs.main)
            dos.ask(b"PROCESS")
            status, text = dos.answer()
        self.assertEqual(status, 16)
        self.assertIn(b"USER.LST is open for writing by python", text)
        status, err = self.quit()
        self.assertEqual(status, 16)
        line = err.decode()
        self.assertRegex(line, r"^rostrim failed: status 16: C:\\BBS\\DATA\\USER\.LST is open for "
                               r"writing by python3? \(pid \d+\); see " + self.log + "\n$")
        log = self.read_log()
        self.assertIn(line, log)
        # No /dev/log here, or not one that takes the line: said once.
        if not os.path.exists("/dev/log"):
            self.assertEqual(log.count("the system log was not reached"), 1)

    def test_two_nodes_asking_at_once_each_get_their_own_answer(self):
        bbs = fx.Bbs(self.root, fx.nightly_users())
        self.start(bbs)
        nodes = {1: (b"ESTIMATE", 0), 2: (b"FOO", 4), 17: (b"estimate nolog", 0)}
        sides = {n: fx.DosSide(bbs.main, n) for n in nodes}
        for n, (tail, _) in nodes.items():
            sides[n].ask(tail)
        # Each is acknowledged at once, however long the others' runs take.
        for n in nodes:
            self.assertTrue(sides[n].acknowledged(timeout=10), n)
        for n, (tail, status) in nodes.items():
            got, text = sides[n].answer()
            self.assertEqual(got, status, (n, text))
            self.assertEqual(b"Invalid Parameter: FOO" in text, n == 2)
        self.assertEqual(exchange_files(bbs.main), [])
        log = self.read_log()
        for n, (tail, status) in nodes.items():
            self.assertIn(f"node {n}: rostrim {tail.decode()}: status {status}, ", log)

    def test_requests_from_before_the_emulators_start_are_removed_unrun(self):
        bbs = fx.Bbs(self.root, fx.users(4))

        def stale(bbs):
            for name in ("RTRIM001.REQ", "rtrim003.req"):
                path = os.path.join(bbs.main, name)
                with open(path, "wb") as f:
                    f.write(b"PROCESS")
                os.utime(path, (1, 1))
        self.start(bbs, before=stale)
        wait_for(lambda: exchange_files(bbs.main) == [])
        self.assertFalse(bbs.exists("USER.BAK"))
        self.assertFalse(bbs.exists("ROSTRIM.LOG", bbs.main))
        self.assertEqual(self.quit(), (0, b""))
        log = self.read_log()
        self.assertIn("stale request RTRIM001.REQ, older than the emulator's start: removed", log)
        self.assertIn("stale request rtrim003.req", log)
        self.assertNotIn("rostrim PROCESS", log)

    def test_a_stop_file_stops_the_run_and_the_dos_side_gets_255(self):
        """The run, a stand-in that waits to be stopped as rostrim's pass
        would, gets SIGINT in its own process group, once."""
        bbs = fx.Bbs(self.root, fx.users(4))
        program = os.path.join(self.root, "slow-rostrim")
        with open(program, "w") as f:
            f.write("#!/usr/bin/python3\nimport os, signal, sys, time\n"
                    "got = []\nsignal.signal(signal.SIGINT, lambda s, f: got.append(s))\n"
                    "print('working', flush=True)\n"
                    "while not got: time.sleep(0.05)\n"
                    "time.sleep(0.5)\n"
                    f"open({self.root!r} + '/stops', 'w').write(str(len(got)))\n"
                    "signal.signal(signal.SIGINT, signal.SIG_DFL)\nos.kill(os.getpid(), signal.SIGINT)\n")
        os.chmod(program, 0o755)
        self.start(bbs, ROSTRIM=program)
        dos = fx.DosSide(bbs.main, 4)
        dos.ask(b"PROCESS")
        self.assertTrue(dos.acknowledged())
        time.sleep(0.5)
        self.assertIsNone(dos.answer(timeout=0.5))
        dos.stop()
        status, text = dos.answer()
        self.assertEqual((status, text), (255, b"working\r\n"))
        with open(os.path.join(self.root, "stops")) as f:
            self.assertEqual(f.read(), "1")
        self.assertIn("node 4: rostrim PROCESS: status 255, stopped by the DOS side's Ctrl+C",
                      self.read_log())


    @unittest.skipUnless(strace_usable(), "strace cannot hold a run here")
    def test_a_stopped_process_run_leaves_the_user_file_and_says_so(self):
        """rostrim itself, its reads of USER.LST held by strace so that the
        stop comes during the pass: it stops at its next safe point, the
        user file as it was; the DOS side gets 255 and the run's last words,
        and the host side says nothing loud of a stop the DOS side asked."""
        bbs = fx.Bbs(self.root, [fx.user(name=f"U{i}", last_on="01/01/90", calls=1)
                                 for i in range(1, 60)])
        old = bbs.read("USER.LST")
        program = os.path.join(self.root, "held-rostrim")
        with open(program, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(slowed(bbs.path("USER.LST"), 0.2) + [BIN]) +
                    ' "$@"\n')
        os.chmod(program, 0o755)
        # The real clock: a faked one would stop strace's own timer.
        self.start(bbs, clock={}, ROSTRIM=program)
        dos = fx.DosSide(bbs.main)
        dos.ask(b"PROCESS BACKUP ALL")
        self.assertTrue(dos.acknowledged())
        time.sleep(1)
        dos.stop()
        status, text = dos.answer()
        self.assertEqual(status, 255, text)
        self.assertTrue(text.endswith(b"\r\nStopped by SIGINT; C:\\BBS\\DATA\\USER.LST not "
                                      b"changed\r\n"), text)
        self.assertEqual(bbs.read("USER.LST"), old)
        self.assertEqual(self.quit(), (0, b""))
        self.assertIn("node 1: rostrim PROCESS BACKUP ALL: status 255, stopped by the DOS side's "
                      "Ctrl+C", self.read_log())


@unittest.skipUnless(setpriv_usable() and os.path.exists("/usr/bin/unshare"),
                     "needs root, setpriv and unshare")
class SyslogReached(ScratchTest):

    def test_a_failed_trim_reaches_the_system_log(self):
        """/dev/log a socket of the test's, in a mount namespace of the host
        side's own."""
        dev = os.path.join(self.root, "dev")
        os.mkdir(dev)
        open(os.path.join(dev, "null"), "w").close()
        log_socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        log_socket.bind(os.path.join(dev, "log"))
        self.addCleanup(log_socket.close)
        bbs = fx.Bbs(self.root, fx.users(4))
        event = f"printf 'trim\\r\\n' > {bbs.main}/EVENT.FLG"
        log = os.path.join(self.root, "event.log")
        script = (f"mount --bind /dev/null {dev}/null && mount --bind {dev} /dev && "
                  f"exec {WRAPPER} {bbs.main} sh -c \"[ -e {self.root}/once ] || "
                  f"{{ : > {self.root}/once; {event}; }}\"")
        env = host_env(dict(ROSTRIM=BIN, ROSTRIM_LOG=log))
        with open(os.path.join(bbs.main, "STATUS.DAT"), "wb") as f:
            f.write(b"short")
        r = subprocess.run(["unshare", "-m", "sh", "-c", script], env=env, capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 8, r.stderr)
        log_socket.settimeout(5)
        line = log_socket.recv(4096).decode()
        self.assertEqual(line, "<11>rostrim: rostrim failed: status 8: Error reading STATUS.DAT - Reason: Unexpected end of file"
                               f"; see {log}")
        self.assertEqual(r.stderr.decode(), line[len("<11>rostrim: "):] + "\n")
        with open(log) as f:
            self.assertNotIn("the system log was not reached", f.read())




@unittest.skipUnless(setpriv_usable(), "needs root and setpriv to run as other accounts")
class RootOverPlantedLinks(ScratchTest):
    """Root starts the host side in the board's tree, where the board's
    account has planted links under the names it will make."""

    def setUp(self):
        super().setUp()
        os.chmod(self.root, 0o755)
        self.bbs = fx.Bbs(self.root, fx.nightly_users())
        for d in (self.bbs.main, self.bbs.data):
            os.chown(d, BOARD, BOARD)
        for name in ("STATUS.DAT", "DATA/USER.LST"):
            os.chown(os.path.join(self.bbs.main, name), BOARD, BOARD)
        os.chown(self.root, BOARD, BOARD)  # the DOS drive, where the log goes
        self.vault = os.path.join(self.root, "vault")
        os.mkdir(self.vault, 0o700)
        os.chown(self.vault, 0, 0)
        self.roots = {}
        for name in ("ack", "ans", "ant", "run", "event-run", "log"):
            path = os.path.join(self.vault, name)
            with open(path, "wb") as f:
                f.write(b"root's own " + name.encode())
            os.chmod(path, 0o644)
            self.roots[path] = os.stat(path)

    def faked_rostrim(self):
        """rostrim at the test's clock, the host side at the real one: the
        standing clock's shared memory is made by the first program that
        stands it, which would be root's here, and the board's programs
        may not open it."""
        script = os.path.join(self.root, "rostrim-at-" + WHEN["FAKETIME"][1:11])
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec env " + " ".join(f"{k}='{v}'" for k, v in WHEN.items()) +
                    f' {BIN} "$@"\n')
        os.chmod(script, 0o755)
        return script

    def plant(self, links):
        for name, target in links.items():
            subprocess.run(["setpriv", f"--reuid={BOARD}", f"--regid={BOARD}", "--init-groups",
                            "ln", "-s", os.path.join(self.vault, target), name],
                           cwd=self.bbs.main, check=True)

    def assert_roots_untouched(self):
        for path, st in self.roots.items():
            now = os.stat(path)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"root's own " + os.path.basename(path).encode())
            self.assertEqual((now.st_mtime_ns, now.st_uid, now.st_mode),
                             (st.st_mtime_ns, st.st_uid, st.st_mode), path)

    def test_the_answer_is_made_as_the_board_and_never_through_its_links(self):
        self.plant({"RTRIM001.ACK": "ack", "RTRIM001.ANS": "ans", "RTRIM001.ANT": "ant",
                    "RTRIM001.RUN": "run", "EVENT.RUN": "event-run",
                    "../rostrim-event.log": "log"})
        plan = os.path.join(self.root, "plan")
        with open(plan, "w") as f:
            f.write("serve")
        os.chown(plan, BOARD, BOARD)
        host = subprocess.Popen([WRAPPER, self.bbs.main, sys.executable, STAND_IN, self.bbs.main,
                                 plan], env=host_env(dict(ROSTRIM=self.faked_rostrim())),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = host.communicate(timeout=60)
        # The log is a link: the host side refuses to start, and says why.
        self.assertEqual(host.returncode, 2, err)
        self.assertIn(b"rostrim-event.log: Too many levels of symbolic links", err)
        self.assertFalse(os.path.exists(os.path.join(self.root, "starts")))
        os.remove(os.path.join(self.root, "rostrim-event.log"))

        host = subprocess.Popen([WRAPPER, self.bbs.main, sys.executable, STAND_IN, self.bbs.main,
                                 plan], env=host_env(dict(ROSTRIM=self.faked_rostrim())),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            wait_for(lambda: os.path.exists(os.path.join(self.root, "starts"))
                     or host.poll() is not None)
            if host.poll() is not None:
                self.fail(host.stderr.read())
            dos = fx.DosSide(self.bbs.main)
            dos.ask(b"PROCESS BACKUP")
            self.assertTrue(dos.acknowledged())
            status, text = dos.answer()
        finally:
            open(os.path.join(self.root, "quit"), "w").close()
            host.communicate(timeout=60)
        self.assertEqual(status, 0, text)
        self.assertEqual(host.returncode, 0)
        self.assert_roots_untouched()
        # Everything the host side and its runs made is the board's.
        for name in ("EVENT.RUN", "ROSTRIM.LOG", "../rostrim-event.log", "DATA/USER.BAK",
                     "DATA/USER.LST", "../starts"):
            st = os.lstat(os.path.join(self.bbs.main, name))
            self.assertEqual(st.st_uid, BOARD, name)


if __name__ == "__main__":
    unittest.main()
