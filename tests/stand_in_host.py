#!/usr/bin/env python3
"""A stand-in for the host side that serves ROSTRIM.COM, for the DOS
command's tests: stand_in_host.py MAIN_DIR PLAN_DIR EMULATOR [ARGS...].

It starts the emulator and, while it lives, takes each request as the host
side does (renamed to .RUN, then an .ACK) and answers it from the plan: the
Nth request gets PLAN_DIR/N's bytes as its whole answer file, or, where
PLAN_DIR/N is missing, the answer of a real run of $ROSTRIM with the
request's words. Each request is noted in PLAN_DIR/requests as a line of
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


def answer_of_a_run(words):
    run = subprocess.run([os.environ["ROSTRIM"].encode()] + words.split(), cwd=main,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    status = run.returncode if 0 <= run.returncode <= 255 else 255
    return b"%d\r\n" % status + re.sub(rb"(?<!\r)\n", b"\r\n", run.stdout)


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
        scripted = os.path.join(plan, str(served))
        served += 1
        if os.path.exists(scripted):
            with open(scripted, "rb") as f:
                answer = f.read()
        else:
            answer = answer_of_a_run(words)
        with open(stem + ".ANT", "wb") as f:
            f.write(answer)
        os.rename(stem + ".ANT", stem + ".ANS")
        os.remove(stem + ".RUN")
    time.sleep(0.2)
sys.exit(emulator.returncode)
