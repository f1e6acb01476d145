#!/usr/bin/env python3
"""A stand-in for the host side that serves ROSTRIM.COM, for the DOS
command's tests: stand_in_host.py MAIN_DIR PLAN_DIR EMULATOR [ARGS...].

It starts the emulator and, while it lives, takes each request as the host
side does (renamed to .RUN, then an .ACK) and answers it from the plan: the
Nth request gets PLAN_DIR/N's bytes as its whole answer file. Each request is noted in PLAN_DIR/requests as a line of
its file's stem and the repr of its bytes. Answers the real host side never
gives (a status past 255, a first line that is not a number, a long text)
show how the DOS side reads them."""

import os
import re
import subprocess
import sys
import time

main, plan = sys.argv[1], sys.argv[2]
emulator = subprocess.Popen(sys.argv[3:])
served = 0


while emulator.poll() is None:
    for name in sorted(os.listdir(main)):
        if not re.fullmatch(r"RTRIM\d\d\d\.REQ", name, re.I):
            continue
        stem = os.path.join(main, name[:-4])
        os.rename(stem + ".REQ", stem + ".RUN")
        open(stem + ".ACK", "xb").close()
        with open(stem + ".RUN", "rb") as f:
            words = f.read()
        with open(os.path.join(plan, "requests"), "a") as f:
            f.write(f"{name[:-4]} {words!r}\n")
        time.sleep(0.3)  # as a run takes a while
        with open(os.path.join(plan, str(served)), "rb") as f:
            answer = f.read()
        served += 1
        with open(stem + ".ANT", "wb") as f:
            f.write(answer)
        os.rename(stem + ".ANT", stem + ".ANS")
        os.remove(stem + ".RUN")
    time.sleep(0.2)
sys.exit(emulator.returncode)
