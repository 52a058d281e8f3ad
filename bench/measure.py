#!/usr/bin/env python3
"""Runs one command once and prints one line: wall nanoseconds, the peak
resident set of the largest process of its tree in KiB, and its exit status.

  measure.py [--stdout FILE] [--stderr FILE] [--timeout SECONDS] -- COMMAND [ARG]...

The command's standard input is /dev/null; its output goes to the files
named, or is thrown away. A command still running after the time-out
(default 600 s) is killed and its status printed as "timeout".

Two things stand in the way of a plain wait4 on the command:
- Wine starts a Windows program's child processes detached from their Linux
  parent, so the direct child's rusage misses them. This process makes itself
  a child subreaper: every orphan of the tree is handed to it, and it reaps
  each one with wait4 to read that process's own peak.
- A process keeps the peak of the memory it was forked from, and a fork of
  this Python process starts at several MiB. So the command is started by a
  small shell that forks it and exits at once, without waiting: the command
  begins with the shell's memory, is handed over as an orphan and reaped
  here. The shell's own peak (this process's) is not counted.

The time runs from just before the shell starts to the command's exit;
processes still alive then (a service Wine started) are not waited for.
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36

# Starts "$@" in the background, says its process id on fd 9, and ends.
SAY_FD = 9
STARTER = f'"$@" {SAY_FD}>&- </dev/null & echo $! >&{SAY_FD}'


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER) failed")


def parse(argv):
    options = {"--stdout": None, "--stderr": None, "--timeout": "600"}
    while argv and argv[0] in options and len(argv) > 1:
        options[argv[0]] = argv[1]
        argv = argv[2:]
    if len(argv) < 2 or argv[0] != "--" or not options["--timeout"].isdigit():
        print("usage: measure.py [--stdout FILE] [--stderr FILE] [--timeout SECONDS] -- COMMAND [ARG]...",
              file=sys.stderr)
        sys.exit(2)
    return options["--stdout"], options["--stderr"], int(options["--timeout"]), argv[1:]


def main(argv):
    out_path, err_path, timeout, command = parse(argv)
    become_subreaper()
    out = open(out_path, "wb") if out_path else subprocess.DEVNULL
    err = open(err_path, "wb") if err_path else subprocess.DEVNULL
    read_end, write_end = os.pipe()
    os.dup2(write_end, SAY_FD)
    os.close(write_end)
    start = time.perf_counter_ns()
    starter = subprocess.Popen(["/bin/sh", "-c", STARTER, "sh"] + command, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err, pass_fds=(SAY_FD,))
    os.close(SAY_FD)
    with os.fdopen(read_end) as said:
        text = said.read().strip()
    if not text.isdigit():
        print(f"measure.py: the command {command[0]!r} did not start", file=sys.stderr)
        return 2
    target = int(text)
    timed_out = []

    def kill_target(*_):
        timed_out.append(True)
        try:
            os.kill(target, signal.SIGKILL)
        except ProcessLookupError:
            pass

    signal.signal(signal.SIGALRM, kill_target)
    signal.alarm(timeout)
    peak = 0
    status = None
    elapsed = 0
    while status is None:
        pid, wait_status, usage = os.wait4(-1, 0)
        if pid == target:
            elapsed = time.perf_counter_ns() - start
            status = os.waitstatus_to_exitcode(wait_status)
        if pid == starter.pid:
            starter.returncode = os.waitstatus_to_exitcode(wait_status)
        else:
            peak = max(peak, usage.ru_maxrss)
    signal.alarm(0)
    # A detached descendant ends before the command learns of it, but its
    # zombie may be handed over a moment later.
    for _ in range(5):
        while True:
            try:
                pid, _, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            if pid == starter.pid:
                starter.returncode = 0
            else:
                peak = max(peak, usage.ru_maxrss)
        time.sleep(0.01)
    if timed_out:
        print(f"measure.py: {command[0]!r} did not end within {timeout} s and was killed", file=sys.stderr)
        status = "timeout"
    elif status < 0:
        print(f"measure.py: {command[0]!r} ended by signal {-status}", file=sys.stderr)
    print(elapsed, peak, status)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
