"""Writes scratch BBS directories: STATUS.DAT and USER.LST from a readable
list of users, laid out byte for byte as the BBS keeps them."""

import os
import struct
import time

RECORD = 2089
STATUS_RECORD = 5666


def counted(text, width=None):
    """A length byte and the characters; bytes or str (latin-1 for 0x80 up)."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    field = bytes([len(text) & 0xFF]) + text
    if width is not None:
        field = field[:width].ljust(width, b"\0")
    return field


def user(name="SOME USER", real="Some User", last_on="01/01/91", calls=10, locked=False,
         deleted=False, protected=False, flags=0, protect_byte=0, filler=0):
    """One user record. flags and protect_byte carry the unused bits."""
    rec = bytearray([filler]) * RECORD
    rec[0:37] = counted(name, 37)
    rec[37:37 + 37] = counted(real, 37)
    rec[200:200 + 9] = counted(last_on, 9)
    rec[406] = (flags & ~0x03) | (0x01 if locked else 0) | (0x02 if deleted else 0)
    rec[412] = (protect_byte & 0x7F) | (0x80 if protected else 0)
    rec[2059:2061] = struct.pack("<h", calls)
    return bytes(rec)


def raw_user(**fields):
    """A record whose fields are given as raw bytes at their places:
    raw_user(at={0: b'...', 200: b'...'}, calls=1)."""
    rec = bytearray(user(calls=fields.get("calls", 10)))
    for place, data in fields.get("at", {}).items():
        rec[place:place + len(data)] = data
    return bytes(rec)


def users(n):
    """Record 0's n-1 followers: two of every three long gone (01/01/90),
    the third recent for a clock set in November 1991 (11/01/91)."""
    return [user(name=f"U{i}", last_on="01/01/90" if i % 3 else "11/01/91")
            for i in range(1, n)]


def nightly_users():
    """users(31) and 15 more recent callers: 20 of 45 long gone. A nightly
    job's command line has no ALL, as it must not, so its board is one the
    guard against a wrong clock lets through (half of the users or fewer
    to go)."""
    return users(31) + [user(name=f"CALLER {i}", last_on="11/01/91") for i in range(15)]


def record_zero():
    return user(name="", real="", last_on="", calls=0)


def status_dat(data_path, size=STATUS_RECORD):
    body = counted(data_path)
    return (body + b"\0" * STATUS_RECORD)[:size] if size <= STATUS_RECORD \
        else body + b"\0" * (size - len(body))


class Bbs:
    """root/BBS is the main directory (the program's current directory),
    root/BBS/DATA the data directory, named C:\\BBS\\DATA\\ in STATUS.DAT."""

    def __init__(self, root, users=(), data_path="C:\\BBS\\DATA\\", record0=None, tail=b"",
                 status_size=STATUS_RECORD, write_users=True):
        self.root = str(root)
        self.main = os.path.join(self.root, "BBS")
        self.data = os.path.join(self.main, "DATA")
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.main, "STATUS.DAT"), "wb") as f:
            f.write(status_dat(data_path, status_size))
        self.records = [record0 if record0 is not None else record_zero()] + list(users)
        if write_users:
            self.write_user_file(b"".join(self.records) + tail)

    def path(self, name):
        return os.path.join(self.data, name)

    def write_user_file(self, data):
        with open(self.path("USER.LST"), "wb") as f:
            f.write(data)

    def read(self, name, where=None):
        with open(os.path.join(where or self.data, name), "rb") as f:
            return f.read()

    def exists(self, name, where=None):
        return os.path.lexists(os.path.join(where or self.data, name))

    def snapshot(self):
        """Every file of both directories with its bytes, to show nothing changed."""
        out = {}
        for d in (self.main, self.data):
            for n in listing(d):
                p = os.path.join(d, n)
                if os.path.isfile(p):
                    with open(p, "rb") as f:
                        out[p] = f.read()
        return out


LOCK_FILE = "ROSTRIM.LCK"


def listing(d):
    """The names in d, sorted, but the lock file: a PROCESS or RESTORE makes
    it in the data directory and never removes it, whatever else it does."""
    return sorted(n for n in os.listdir(d) if n != LOCK_FILE)


def records_of(data):
    return [data[i:i + RECORD] for i in range(0, len(data) - RECORD + 1, RECORD)]


def last_lines(report, n=1):
    """The last n lines of a report file (CR LF lines), blank ends dropped."""
    lines = report.split(b"\r\n")
    while lines and lines[-1] == b"":
        lines.pop()
    return lines[-n:]


class DosSide:
    """The DOS command's side of the exchange with the host, as ROSTRIM.COM
    does it in the main directory: the request written under RTRIMNNN.TMP
    and renamed into place, then the acknowledgement and the answer waited
    for; the answer's first line is the status."""

    def __init__(self, main, node=1):
        self.main, self.node = main, node
        self.stem = os.path.join(main, f"RTRIM{node:03d}")

    def ask(self, tail):
        for kind in ("ANS", "ACK", "BRK", "REQ"):
            if os.path.exists(f"{self.stem}.{kind}"):
                os.remove(f"{self.stem}.{kind}")
        with open(f"{self.stem}.TMP", "wb") as f:
            f.write(tail)
        os.rename(f"{self.stem}.TMP", f"{self.stem}.REQ")

    def acknowledged(self, timeout=30):
        return self._wait("ACK", timeout)

    def stop(self):
        open(f"{self.stem}.BRK", "wb").close()

    def answer(self, timeout=120):
        """(status, text) of the answer, its files removed after; None where
        none came in time."""
        if not self._wait("ANS", timeout):
            return None
        with open(f"{self.stem}.ANS", "rb") as f:
            data = f.read()
        for kind in ("ANS", "ACK", "BRK"):
            if os.path.exists(f"{self.stem}.{kind}"):
                os.remove(f"{self.stem}.{kind}")
        status, _, text = data.partition(b"\r\n")
        return int(status), text

    def _wait(self, kind, timeout):
        end = time.monotonic() + timeout
        while not os.path.exists(f"{self.stem}.{kind}"):
            if time.monotonic() > end:
                return False
            time.sleep(0.05)
        return True
