#!/usr/bin/env python3
"""A stand-in for DOSBox running the board, for the nightly-event wrapper's
tests: stand_in_dosbox.py MAIN_DIR PLAN_FILE.

Each start takes the first line of the plan and records in MAIN_DIR/../starts
what the board found: the start's number and how many users of USER.LST are
marked deleted. While "up" it holds USER.LST open for writing, as the
board's nodes do. Then, by the plan's line:
  event   the event batch writes EVENT.FLG and leaves the emulator;
  event N the same after N seconds up;
  held N  the same, but a process of the board goes on holding USER.LST
          open for writing for N seconds after the emulator has gone;
  down    the sysop shuts the board down (no flag); also an empty plan;
  serve   the board stays up, holding nothing (its DOS programs ask the host
          side through their files), until MAIN_DIR/../quit appears; then
          the sysop shuts it down.
"""

import os
import subprocess
import sys
import time

RECORD = 2089


def deleted_users(path):
    with open(path, "rb") as f:
        data = f.read()
    return sum(1 for i in range(RECORD, len(data) - RECORD + 1, RECORD) if data[i + 406] & 2)


main, plan_file = sys.argv[1], sys.argv[2]
with open(plan_file) as f:
    plan = f.read().split("\n")
step, rest = (plan[0].split(), plan[1:]) if plan and plan[0] else (["down"], [])
with open(plan_file, "w") as f:
    f.write("\n".join(rest))

user_lst = os.path.join(main, "DATA", "USER.LST")
starts = os.path.join(main, "..", "starts")
with open(starts, "a") as f:
    f.write(f"deleted={deleted_users(user_lst)}\n")

if step[0] == "serve":
    quit_file = os.path.join(main, "..", "quit")
    while not os.path.exists(quit_file):
        time.sleep(0.05)
    sys.exit(0)

with open(user_lst, "r+b"):
    time.sleep(float(step[1]) if step[0] == "event" and len(step) > 1 else 0.1)
if step[0] in ("event", "held"):
    with open(os.path.join(main, "EVENT.FLG"), "w") as f:
        f.write("trim\r\n")
if step[0] == "held":
    holder = subprocess.Popen([sys.executable, "-c",
                               f"import time\nf = open({user_lst!r}, 'r+b')\n"
                               f"print('open', flush=True)\ntime.sleep({float(step[1])})"],
                              start_new_session=True, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    holder.stdout.readline()  # it has the file open before the emulator ends
