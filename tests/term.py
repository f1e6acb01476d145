"""Runs the built program the way a sysop does: in a real pseudo-terminal
read back through pyte, or with no terminal at all, in a scratch BBS."""

import errno
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

BIN = os.path.abspath(os.environ.get("ROSTRIM_BIN", os.path.join(os.path.dirname(__file__), "..", "build",
                                                 "rostrim")))
SANITIZED = os.environ.get("ROSTRIM_SANITIZED", "") in ("1", "ON", "TRUE", "true")
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
STRACE = shutil.which("strace") or "/usr/bin/strace"


def strace_usable():
    try:
        return subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True,
                              timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def setpriv_usable():
    """Root, with setpriv able to run a program as another account."""
    return os.geteuid() == 0 and subprocess.run(
        ["setpriv", "--reuid=2", "--regid=2", "--clear-groups", "true"],
        capture_output=True).returncode == 0


def slowed(path, seconds, env=None):
    """A prefix that holds every read of path for a while, so a pass lasts
    long enough for another program to act during it. strace's output goes
    to a file, so strace itself leaves ^C and SIGTERM to the program. env is
    for the program alone: a faked clock would stop strace's own timer."""
    return [STRACE, "-o", "/dev/null", "-P", path, "-e", "trace=read",
            "-e", f"inject=read:delay_enter={int(seconds * 1e6)}"] + \
        [a for k, v in (env or {}).items() for a in ("-E", f"{k}={v}")]


def limited(**limits):
    """A prefix that starts the program under resource limits, as ulimit
    does: limited(NOFILE=8), limited(FSIZE=4096), limited(CORE=None) for
    no limit."""
    code = "import os, resource, sys\n" + "".join(
        f"resource.setrlimit(resource.RLIMIT_{name}, ({value}, {value}))\n".replace(
            "None", "resource.RLIM_INFINITY") for name, value in limits.items()) + \
        "os.execv(sys.argv[1], sys.argv[1:])"
    return [sys.executable, "-c", code]


def wait_for(predicate, timeout=30):
    deadline = time.time() + timeout
    while not predicate():
        if time.time() > deadline:
            raise AssertionError("timed out waiting")
        time.sleep(0.01)

# pyte names ANSI colours 30-37 and takes 90-97 as the same name plus bold.
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
DOS_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def cell_colour(cell):
    """A cell's foreground as a DOS colour number, or None for the default."""
    if cell.fg not in ANSI_NAMES:
        return None
    return DOS_OF_ANSI[ANSI_NAMES.index(cell.fg)] + (8 if cell.bold else 0)


def cell_background(cell):
    return DOS_OF_ANSI[ANSI_NAMES.index(cell.bg)] if cell.bg in ANSI_NAMES else None

BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHT_GREY = range(8)
DARK_GREY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE = \
    range(8, 16)


class Result:
    def __init__(self, status, screen=None, raw=b"", stdout=b"", stderr=b""):
        self.status = status
        self.screen = screen
        self.raw = raw
        self.stdout = stdout
        self.stderr = stderr

    def lines(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join(self.lines()).rstrip("\n")

    def row_colours(self, row, start=0, end=None):
        """The set of foreground colours of the non-blank cells of a row."""
        cells = self.screen.buffer[row]
        end = self.screen.columns if end is None else end
        return {cell_colour(cells[c]) for c in range(start, end) if cells[c].data != " "}

    def colour_runs(self, row):
        """(text, colour) runs of a row, blanks joined to the run before."""
        runs = []
        cells = self.screen.buffer[row]
        width = len(self.screen.display[row].rstrip())
        for c in range(width):
            ch, fg = cells[c].data, cell_colour(cells[c])
            if runs and (fg == runs[-1][1] or ch == " "):
                runs[-1][0] += ch
            else:
                runs.append([ch, fg])
        return [(t, f) for t, f in runs]


def base_env(extra=None, traced=False):
    env = {
        "PATH": "/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TERM": "xterm",
        "TZ": "EST5EDT",
        "ASAN_OPTIONS": "verify_asan_link_order=0",
    }
    if traced:  # LeakSanitizer cannot work under ptrace
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    if extra:
        env.update({k: v for k, v in extra.items() if v is not None})
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
    return env


def host_env(extra):
    """rostrim-event beside ROSTRIM, else on PATH: the build's."""
    env = base_env(extra)
    env["PATH"] = os.path.dirname(BIN) + ":" + env["PATH"]
    return env


def faked(when):
    """Environment that fixes the clock at 'YYYY-MM-DD hh:mm:ss' local time."""
    return {"LD_PRELOAD": FAKETIME_LIB, "FAKETIME": "@" + when, "FAKETIME_DONT_RESET": "1"}


def _as_from_a_login_shell():
    """Signals at their defaults, as a sysop's shell starts a command: a
    test run in the background (or by a runner that ignores ^C) would
    otherwise pass SIG_IGN on, and a run keeps a signal ignored at its start."""
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def _set_controlling_tty():
    _as_from_a_login_shell()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_tty(args, cwd, env=None, rows=25, cols=80, stdout_file=None, prefix=(), timeout=120,
            type_when=None, program=None):
    """Runs in a pseudo-terminal that is the program's controlling terminal.
    stdout_file: a path that standard output is redirected to.
    type_when: (condition, keys): the keys are typed once the condition holds.
    program: another build than ROSTRIM_BIN's."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    out = open(stdout_file, "wb") if stdout_file else None
    err_r, err_w = None, None
    try:
        proc = subprocess.Popen(list(prefix) + [program or BIN] + list(args), cwd=cwd,
                                env=base_env(env, traced=bool(prefix)),
                                stdin=slave, stdout=out or slave, stderr=slave,
                                start_new_session=True, preexec_fn=_set_controlling_tty)
    finally:
        os.close(slave)
        if out:
            out.close()
    raw = bytearray()
    deadline = time.time() + timeout
    while True:
        r, _, _ = select.select([master], [], [], 0.05 if type_when else 0.5)
        if r:
            try:
                chunk = os.read(master, 65536)
            except OSError as e:
                if e.errno == errno.EIO:
                    break
                raise
            if not chunk:
                break
            raw += chunk
        elif proc.poll() is not None:
            break
        if type_when and type_when[0]():
            os.write(master, type_when[1])
            type_when = None
        if time.time() > deadline:
            proc.kill()
            raise AssertionError("program did not finish")
    status = proc.wait()
    os.close(master)
    screen = pyte.Screen(cols, rows)
    stream = pyte.ByteStream(screen)
    # pyte keeps only cells that were written, and a clear recolours only
    # those: give every cell a previous life, as a real terminal's have.
    stream.feed(b"x" * (cols * rows) + b"\x1b[H\x1b[0m")
    stream.feed(bytes(raw))
    return Result(status, screen=screen, raw=bytes(raw))


def run_plain(args, cwd, env=None, prefix=(), timeout=300, merge=False):
    """Runs with no terminal at all, as cron does."""
    proc = subprocess.run(list(prefix) + [BIN] + list(args), cwd=cwd,
                          env=base_env(env, traced=bool(prefix)),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                          start_new_session=True, timeout=timeout)
    return Result(proc.returncode, stdout=proc.stdout, stderr=proc.stderr or b"")


def start_plain(args, cwd, env=None, prefix=()):
    """Starts a run with no terminal that goes on beside the test."""
    return subprocess.Popen(list(prefix) + [BIN] + list(args), cwd=cwd,
                            env=base_env(env, traced=bool(prefix)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=_as_from_a_login_shell)


def traced_program(proc):
    """The pid of the program that a tracer started as proc runs."""
    def find():
        try:
            kids = open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()
            return next((int(k) for k in kids
                         if open(f"/proc/{k}/comm").read().strip() == "rostrim"), None)
        except OSError:
            return None
    found = []
    wait_for(lambda: found.append(find()) or found[-1] is not None)
    return found[-1]


def finish_plain(proc, timeout=120):
    out, err = proc.communicate(timeout=timeout)
    return Result(proc.returncode, stdout=out, stderr=err)


class ScratchTest(unittest.TestCase):
    """Each test gets a scratch directory, removed afterwards."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="rostrim-")
        self.root = self._tmp.name

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwx", self.root], check=False)
        self._tmp.cleanup()


class ScreenAssertions:
    """Mixed into test cases that read screens."""

    def assert_row(self, result, row, segments, whole=True):
        """The row reads the segments' texts joined (or begins with them, when
        not whole), each non-blank cell in its colour."""
        text = "".join(t for t, _ in segments)
        line = result.lines()[row]
        self.assertEqual(line if whole else line[:len(text)], text.rstrip(), f"row {row}")
        col = 0
        for seg_text, colour in segments:
            for ch in seg_text:
                if ch != " ":
                    cell = result.screen.buffer[row][col]
                    self.assertEqual(cell_colour(cell), colour,
                                     f"row {row} col {col} {ch!r}: colour")
                col += 1

    def assert_black_background(self, result):
        for row in range(result.screen.lines):
            for col in range(result.screen.columns):
                bg = cell_background(result.screen.buffer[row][col])
                self.assertEqual(bg, BLACK, f"background at row {row} col {col}")


BANNER = [
    [("ROSTRIM v1.50 (for TG 2.5n+ only)", LIGHT_GREEN), (" - Nov 06 1991 - ", GREEN),
     ("Inactive user file trimmer", LIGHT_GREEN)],
    [("Retires the users who stayed away too long; keeps everyone else.", YELLOW)],
]

# The usage screen, a row each; None is a blank line from standard output.
USAGE = [
    None,
    [("Usage:   ", LIGHT_BLUE), ("ROSTRIM PROCESS|ESTIMATE", LIGHT_GREEN),
     (" [NOBACKUP|BACKUP] [LOG|NOLOG]", GREEN)],
    None,
    [("Where:", LIGHT_BLUE)],
    None,
    [("   PROCESS", LIGHT_GREEN), ("  - specify to have Normal User Delete execution run", YELLOW)],
    [("   ESTIMATE", LIGHT_GREEN),
     (" - specify to have an Estimate run - output only to ROSTRIM.EST", YELLOW)],
    [("              Note: either PROCESS or ESTIMATE must be specified", BROWN)],
    None,
    [("   NOBACKUP", GREEN), (" - default. Original USER.LST is deleted after processing", YELLOW)],
    [("   BACKUP", GREEN), ("   - specify to leave original USER.LST as USER.BAK", YELLOW)],
    None,
    [("   LOG", GREEN), ("      - default. Users deleted/totals appended to file ROSTRIM.LOG",
                        YELLOW)],
    [("   NOLOG", GREEN), ("    - specify to suppress output to log file ROSTRIM.LOG", YELLOW)],
    None,
    [("For more information, please see the ROSTRIM.DOC documentation file", WHITE)],
    [("enclosed in the original distribution archive.", WHITE)],
]
