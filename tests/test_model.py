"""ESTIMATE's detail lines against an independent model, on random user files
whose texts hold 0 bytes, colour codes and odd dates, under fixed clocks in
several zones and with random rules (RULE1=, RULE2=, RULE3=). The seed is fixed, and printed on a failure; ROSTRIM_MODEL_SEED
tries another."""

import datetime
import os
import random
import struct
import subprocess

import model
from bbsfixture import RECORD, Bbs, record_zero
from term import BIN, FAKETIME_LIB, ScratchTest, base_env

ZONES = [None, "EST5EDT", "PST8PDT", "GMT0BST", "MEZ-1MES", "UTC0", "ABC-13", "XYZ+3DEF", "QQQ99RRR"]


def random_date(rnd):
    pick = rnd.random()
    if pick < 0.35:
        return b"%02d/%02d/%02d" % (rnd.randint(1, 12), rnd.randint(1, 28), rnd.randint(0, 99))
    if pick < 0.45:
        return rnd.choice([b"Never.", b"Never.\0", b"Never.\0x", b"never.", b"Never", b" Never.",
                           b"NEVER.", b"Ne^1ver.", b"Never.^"])
    if pick < 0.55:  # the fields out of their ranges
        return b"%02d/%02d/%02d" % (rnd.choice([0, 13, 24, 99]), rnd.choice([0, 31, 45, 99]),
                                    rnd.randint(0, 99))
    alphabet = b"0123456789/ -+\t^\x03\0a."
    return bytes(rnd.choice(alphabet) for _ in range(rnd.randint(0, 10)))


def random_text(rnd):
    alphabet = b"ABC xyz\x82\xb0\xdb^\x03\0\n\x1b"
    return bytes(rnd.choice(alphabet) for _ in range(rnd.randint(0, 30)))


def random_record(rnd):
    rec = bytearray(rnd.getrandbits(8) for _ in range(RECORD)) if rnd.random() < 0.2 \
        else bytearray(RECORD)
    for at, width, text in ((0, 37, random_text(rnd)), (37, 37, random_text(rnd)),
                            (200, 9, random_date(rnd))):
        field = bytes([len(text)]) + text
        if rnd.random() < 0.05:  # a length past the field: the text runs on
            field = bytes([rnd.randint(width, 255)]) + text
        rec[at:at + len(field)] = field[:width + 20]
    flags = 0
    if rnd.random() < 0.1:
        flags = rnd.getrandbits(8)
    rec[406] = flags & ~0x03 if rnd.random() < 0.8 else flags
    rec[412] = rnd.getrandbits(8) & (0x7F if rnd.random() < 0.9 else 0xFF)
    calls = rnd.choice([0, 1, 1, 2, 3, 4, 10, -5, 32767, -32768, rnd.randint(-3, 50)])
    rec[2059:2061] = struct.pack("<h", calls)
    return bytes(rec)


def random_now(rnd, zone):
    """A moment away from the clocks' changes, where faketime's reading of the
    clock through the C library's zone could differ by an hour."""
    while True:
        now = rnd.randint(631152000, 2840140800)  # 1990 to 2060
        if all(model.summer_at(now + d * 86400, zone) == model.summer_at(now, zone)
               for d in (-2, 2)):
            return now


def random_rules(rnd):
    """The rules as a sysop may set them (the defaults half the time, each
    on its own), and the keywords that set them."""
    rules, args = dict(model.DEFAULT_RULES), []
    for number in (1, 2, 3):
        pick = rnd.random()
        if pick < 0.5:
            continue
        if pick < 0.6:
            rules[number] = None
            args.append(f"RULE{number}=OFF")
            continue
        days = rnd.choice([1, 2, 7, 29, 30, 31, 89, 90, 365, 366, 730, 4000, 32767,
                           rnd.randint(1, 32767)])
        if number == 3:
            rules[number] = days
            args.append(f"rule3={days}")
        else:
            calls = rnd.choice([0, 1, 2, 3, 4, 10, 32767, rnd.randint(0, 32767)])
            rules[number] = (days, calls)
            args.append(f"Rule{number}={days}/{calls}")
    rnd.shuffle(args)
    return rules, args


def on_the_edges(rnd, now, zone, rules):
    """Users a day either side of each chosen rule's days and a call either
    side of its calls, where a rule's bounds are told apart."""
    today = model.local_now(now, zone).date()
    users = []
    for number, rule in rules.items():
        if rule is None:
            continue
        days, calls = (rule, rnd.randint(-5, 50)) if number == 3 else rule
        for day in (days - 1, days, days + 1):
            for call in (calls - 1, calls, calls + 1):
                if not -32768 <= call <= 32767 or day > 30000:
                    continue
                rec = bytearray(random_record(rnd))
                rec[406] &= ~0x03
                rec[412] &= 0x7F
                text = (today - datetime.timedelta(days=day)).strftime("%m/%d/%y").encode()
                rec[200:209] = bytes([8]) + text
                rec[2059:2061] = struct.pack("<h", call)
                users.append(bytes(rec))
    return users


class ModelTest(ScratchTest):
    def test_detail_lines_match_the_model(self):
        seed = int(os.environ.get("ROSTRIM_MODEL_SEED", "20261224"))
        rnd = random.Random(seed)
        for run in range(8):
            tz = ZONES[run % len(ZONES)] if run < len(ZONES) else rnd.choice(ZONES)
            zone = model.zone_of(tz)
            now = random_now(rnd, zone)
            users = [random_record(rnd) for _ in range(400)]
            # The first run keeps the default rules: the command line without them.
            rules, rule_args = random_rules(rnd) if run else (model.DEFAULT_RULES, [])
            if rule_args:
                users += on_the_edges(rnd, now, zone, rules)
                rnd.shuffle(users)
            bbs = Bbs(os.path.join(self.root, str(run)), users, record0=record_zero())
            env = base_env({"TZ": tz, "LD_PRELOAD": FAKETIME_LIB, "FAKETIME": str(now),
                            "FAKETIME_FMT": "%s", "FAKETIME_DONT_RESET": "1"})
            # ALL: random boards are mostly long gone, which the guard against
            # a wrong clock would warn of; the list is what is looked at.
            proc = subprocess.run([BIN, "ESTIMATE", "ALL"] + rule_args, cwd=bbs.main, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            where = f"seed {seed}, run {run}, TZ={tz}, now {now}, {' '.join(rule_args)}"
            self.assertEqual(proc.returncode, 0, where + proc.stderr.decode("latin-1"))
            est = bbs.read("ROSTRIM.EST", bbs.main)
            at = model.local_now(now, zone)
            self.assertIn(at.strftime(" at %H:%M ").encode(), est.split(b"\r\n")[1], where)
            dashes = b"-- -----  --------             --------              -------- ----- -----\r\n"
            got = est.split(dashes, 1)[1].split(b"\r\nProcessing Totals:", 1)[0]
            want = b"".join(line for i, rec in enumerate(bbs.records)
                            if (line := model.detail_line(i, rec, now, zone, rules)) is not None)
            if got != want:
                got_lines, want_lines = got.split(b"\r\n"), want.split(b"\r\n")
                first = next(i for i, (g, w) in enumerate(zip(got_lines + [b""], want_lines + [b""]))
                             if g != w)
                self.fail(f"{where}: first differing line {first}:\n"
                          f"program {got_lines[first:first + 1]!r}\nmodel   {want_lines[first:first + 1]!r}")


if __name__ == "__main__":
    import unittest
    unittest.main()
