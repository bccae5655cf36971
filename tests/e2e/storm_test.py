#!/usr/bin/env python3
"""Signal storms: bursts of SIGTSTP, SIGCONT and SIGSTOP a few milliseconds
apart, then SIGTERM, SIGINT or SIGHUP, at the terminal display and at no
display reading keys from the terminal. However they fall, the run ends and
leaves the terminal's settings and file status flags as they were.

usage: storm_test.py PYRLAN TRIALS"""
import os
import random
import signal
import sys
import time

from pty_harness import WORK, Run, fail

trials = int(sys.argv[2])
endings = {}

# An exec that comes late, as on a busy machine: the storm must reach pyrlan,
# not the Python that is still to become it (a SIGINT there is swallowed and
# the run goes on for good).
run = Run("storm", 24, 80, env={"PYRLAN_DISPLAY": "none"}, stop_pause=0.02, exec_pause=0.3)
analyser = run.analyser()
exe, want = os.stat(f"/proc/{analyser}/exe"), os.stat(sys.argv[1])
if (exe.st_dev, exe.st_ino) != (want.st_dev, want.st_ino):
    what = os.readlink(f"/proc/{analyser}/exe")
    os.kill(analyser, signal.SIGKILL)
    os.kill(run.pid, signal.SIGKILL)
    fail(f"late exec: the pid to signal ({analyser}) was not yet pyrlan but {what}")
for sig in (signal.SIGCONT, signal.SIGTSTP, signal.SIGCONT, signal.SIGINT, signal.SIGCONT):
    try:
        os.kill(analyser, sig)
    except ProcessLookupError:
        pass
run.finish(10.0)
if "KeyboardInterrupt" in run.err():
    fail(f"late exec: the SIGINT went to the harness's Python, not to pyrlan:\n{run.err()}")
for trial in range(trials):
    rng = random.Random(trial)
    display = "terminal" if trial % 2 == 0 else "none"
    run = Run("storm", 24, 80, env={"PYRLAN_DISPLAY": display}, stop_pause=0.02)
    analyser = run.analyser()
    # Anywhere from start-up (the terminal being taken) to sampling, the output unread meanwhile.
    time.sleep(rng.uniform(0, 0.3))
    if rng.random() < 0.5:
        run.key(b"x")
    burst = [rng.choice([signal.SIGTSTP, signal.SIGCONT, signal.SIGCONT, signal.SIGSTOP])
             for _ in range(rng.randint(2, 8))]
    last = rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
    try:
        for sig in burst:
            os.kill(analyser, sig)
            time.sleep(rng.uniform(0, 0.01))
        os.kill(analyser, last)
        os.kill(analyser, signal.SIGCONT)  # a stopped run takes its last signal once continued
    except ProcessLookupError:
        pass
    what = f"trial {trial} ({display}: {' '.join(signal.Signals(s).name for s in burst)}, then {last.name})"
    try:
        rc = run.finish(10.0)  # fails unless the terminal's settings came back
    except SystemExit:
        print(f"in {what}", file=sys.stderr)
        raise
    endings[rc] = endings.get(rc, 0) + 1
    for f in os.listdir(WORK):
        if f.startswith("storm."):
            os.remove(os.path.join(WORK, f))
print(f"ok: {trials} signal storms, every one ending with the terminal as it was (statuses: {endings})")
