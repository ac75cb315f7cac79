#!/usr/bin/env python3
"""anon_peak.py COMMAND [ARGS...]: runs the command (its standard output dropped), reading
/proc/PID/status every millisecond, and prints one line: wall seconds, CPU seconds (user + system),
the peak of RssAnon and the peak resident size (VmHWM), both in MiB, and the exit code.

RssAnon is the memory the process allocated itself: unlike the resident size it leaves out the
pages of files it maps (an input read in place), which the kernel may drop at any time. A peak
shorter than the sampling step can be missed."""
import os
import subprocess
import sys
import time


def main():
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    status = f"/proc/{child.pid}/status"
    anon = hwm = 0
    while True:
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        anon = max(anon, int(line.split()[1]))
                    elif line.startswith("VmHWM:"):
                        hwm = max(hwm, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError):
            pass
        done, code, usage = os.wait4(child.pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.001)
    wall = time.monotonic() - start
    rc = os.waitstatus_to_exitcode(code)
    print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f} {anon / 1024:.1f} {hwm / 1024:.1f} {rc}")


if __name__ == "__main__":
    main()
