#!/usr/bin/env python3
"""Runs a command and sends it SIGINT (Ctrl+C) once it has written a given
number of bytes, the same way for every tool the download benchmark
compares.

    interrupt-at.py <bytes> <command> [<argument>...]

The count is the process's own write counter (`wchar` of /proc/<pid>/io,
all its threads together), read every 2 ms: a read of one small file,
cheap enough to run beside the tool on its cores, and exact to the write
call, where the sum of file sizes over a tree of 20,000 files takes longer
to walk than a fast tool takes to fetch the tree. What the command writes
to its standard output and error (a log can be tens of MB) comes here
through a pipe, is counted and taken off; what is left besides the files
(a tool's own records) is small, and the figures that matter are taken
from the folder after the run.

Prints one line: "<written when signalled> <exit status>" (130 for a
death by SIGINT, as a shell shows it), with
"finished" in place of the first figure when the command ended before
writing that much. The command's own output is dropped.
"""
import os
import signal
import subprocess
import sys
import threading
import time


def written(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def main():
    limit = int(sys.argv[1])
    proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = [0]  # bytes read from the command's output so far

    def drain():
        while chunk := os.read(proc.stdout.fileno(), 1 << 20):
            output[0] += len(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    at = "finished"
    while proc.poll() is None:
        try:
            # Output still in the pipe counts as file bytes here: the signal
            # comes at most a pipe's worth early.
            now = written(proc.pid) - output[0]
        except OSError:  # ended between the poll and the read
            break
        if now >= limit:
            proc.send_signal(signal.SIGINT)
            at = str(now)
            break
        time.sleep(0.002)
    status = proc.wait()
    reader.join()
    print(at, 128 - status if status < 0 else status)  # as a shell reports a signal


if __name__ == "__main__":
    main()
