#!/usr/bin/python3
"""usage: cpu_time.py OUT COMMAND...: runs COMMAND and writes its elapsed, user
and system seconds to OUT, to the microsecond (the kernel's precise run time,
where /usr/bin/time rounds to hundredths)."""
import os
import sys
import time

out, argv = sys.argv[1], sys.argv[2:]
start = time.monotonic()
pid = os.fork()
if pid == 0:
    try:
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)
_, status, usage = os.wait4(pid, 0)
with open(out, "w") as f:
    f.write(f"{time.monotonic() - start:.6f} {usage.ru_utime:.6f} {usage.ru_stime:.6f}\n")
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1)
