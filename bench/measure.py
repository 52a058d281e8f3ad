#!/usr/bin/env python3
"""Runs one command once and prints one line: wall nanoseconds, the peak
resident set of the largest process of its tree in KiB, and its exit status.

  measure.py [--stdout FILE] [--stderr FILE] [--timeout SECONDS] [--mark TEXT]... [--deletions DIR]
             -- COMMAND [ARG]...

The command's standard input is /dev/null; its output goes to the files
named, or is thrown away. A command still running after the time-out
(default 600 s) is killed and its status printed as "timeout".

With --mark (which needs --stdout or --stderr), a further figure follows
for each TEXT, in their order: the nanoseconds from the moment TEXT first
appears in the output files named to the command's exit, or "-" when it
never does. The files are looked at every millisecond, so a figure may be up
to about a millisecond long. A program's buffered output shows only when it
is flushed: mark lines written straight to the handle.

With --deletions, a figure follows (after the marks', if any): the nanoseconds
from the first deletion of an entry inside a folder below DIR to the
command's exit, or "-" when nothing is deleted there. DIR itself is not
counted, only the folders below it, which are watched (inotify) from the
moment they are created; the first deletion is where a clean-up begins.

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
import select
import signal
import struct
import subprocess
import sys
import threading
import time

PR_SET_CHILD_SUBREAPER = 36

# Starts "$@" in the background, says its process id on fd 9, and ends.
SAY_FD = 9
STARTER = f'"$@" {SAY_FD}>&- </dev/null & echo $! >&{SAY_FD}'


def start_detached(command, out, err, said, env=None):
    """Starts the command through the starter shell, whose SAY_FD is the
    write end of the pipe that `said` reads; answers the starter and the
    command's process id (None when it did not start)."""
    starter = subprocess.Popen(["/bin/sh", "-c", STARTER, "sh"] + command, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err, pass_fds=(SAY_FD,), env=env)
    os.close(SAY_FD)
    with os.fdopen(said) as reading:
        text = reading.read().strip()
    return starter, int(text) if text.isdigit() else None


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER) failed")


class MarkWatch(threading.Thread):
    """Reads the growing output files and notes when TEXT first shows in one."""

    def __init__(self, paths, text):
        super().__init__(daemon=True)
        self.paths = paths
        self.text = text.encode()
        self.seen_at = None
        self.done = threading.Event()

    def run(self):
        sources = [open(path, "rb") for path in self.paths]
        kept = [b"" for _ in sources]
        try:
            while True:
                # Once the command has ended, one last look at what it wrote.
                finished = self.done.is_set()
                grew = False
                for index, source in enumerate(sources):
                    chunk = source.read()
                    if not chunk:
                        continue
                    grew = True
                    kept[index] = kept[index][-len(self.text):] + chunk
                    if self.text in kept[index]:
                        self.seen_at = time.perf_counter_ns()
                        return
                if finished:
                    return
                if not grew:
                    time.sleep(0.001)
        finally:
            for source in sources:
                source.close()


INOTIFY_EVENT = struct.Struct("iIII")  # wd, mask, cookie, len; then the name


def inotify_open():
    """A non-blocking inotify descriptor, and the C library that adds watches to it."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1 failed")
    return libc, fd


def inotify_events(fd, keep_going, wait):
    """Yields (nanoseconds, wd, mask, name) for each event of the inotify
    descriptor fd, stamped as it is read, while keep_going() holds; looks
    every `wait` seconds."""
    while keep_going():
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            continue
        now = time.perf_counter_ns()
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            continue
        offset = 0
        while offset < len(data):
            wd, mask, _, length = INOTIFY_EVENT.unpack_from(data, offset)
            name = data[offset + INOTIFY_EVENT.size:offset + INOTIFY_EVENT.size + length].rstrip(b"\0")
            offset += INOTIFY_EVENT.size + length
            yield now, wd, mask, name


def reap_late_orphans(starter_pid, note):
    """A detached descendant ends before the command learns of it, but its
    zombie may be handed over a moment later: reaps for 50 ms more, calling
    note(pid, rusage) for each but the starter."""
    for _ in range(5):
        while True:
            try:
                pid, _, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            if pid != starter_pid:
                note(pid, usage)
        time.sleep(0.01)


class DeletionWatch(threading.Thread):
    """Watches every folder below ROOT through inotify, adding each new one,
    and notes when something inside one of them is first deleted."""

    IN_MOVED_FROM = 0x40
    IN_CREATE = 0x100
    IN_DELETE = 0x200
    IN_DELETE_SELF = 0x400
    IN_ISDIR = 0x40000000
    MASK = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM

    def __init__(self, root):
        super().__init__(daemon=True)
        self.libc, self.fd = inotify_open()
        self.root = os.path.abspath(root)
        self.folders = {}
        self.seen_at = None
        self.done = threading.Event()
        self.add(self.root)

    def add(self, path):
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(path), self.MASK)
        if wd < 0:
            return  # gone already
        self.folders[wd] = path
        # Folders made before the watch came: their creation was not seen.
        try:
            with os.scandir(path) as entries:
                for entry in entries:
                    if entry.is_dir(follow_symlinks=False):
                        self.add(entry.path)
        except OSError:
            pass

    def run(self):
        try:
            for now, wd, mask, name in inotify_events(
                    self.fd, lambda: not self.done.is_set() and self.seen_at is None, 0.05):
                folder = self.folders.get(wd)
                if folder is None:
                    continue
                if mask & (self.IN_DELETE | self.IN_MOVED_FROM | self.IN_DELETE_SELF):
                    if folder != self.root and self.seen_at is None:
                        self.seen_at = now
                elif mask & self.IN_CREATE and mask & self.IN_ISDIR:
                    self.add(os.path.join(folder, os.fsdecode(name)))
        finally:
            os.close(self.fd)


def parse(argv):
    options = {"--stdout": None, "--stderr": None, "--timeout": "600", "--deletions": None}
    marks = []
    while argv and (argv[0] in options or argv[0] == "--mark") and len(argv) > 1:
        if argv[0] == "--mark":
            marks.append(argv[1])
        else:
            options[argv[0]] = argv[1]
        argv = argv[2:]
    if len(argv) < 2 or argv[0] != "--" or not options["--timeout"].isdigit():
        print("usage: measure.py [--stdout FILE] [--stderr FILE] [--timeout SECONDS] [--mark TEXT] [--deletions DIR]"
              " -- COMMAND [ARG]...", file=sys.stderr)
        sys.exit(2)
    if marks and not (options["--stdout"] or options["--stderr"]):
        print("measure.py: --mark needs --stdout or --stderr", file=sys.stderr)
        sys.exit(2)
    if options["--deletions"] is not None and not os.path.isdir(options["--deletions"]):
        print(f"measure.py: no folder {options['--deletions']}", file=sys.stderr)
        sys.exit(2)
    return (options["--stdout"], options["--stderr"], int(options["--timeout"]), marks,
            options["--deletions"], argv[1:])


def main(argv):
    out_path, err_path, timeout, marks, deletions, command = parse(argv)
    become_subreaper()
    out = open(out_path, "wb") if out_path else subprocess.DEVNULL
    err = open(err_path, "wb") if err_path else subprocess.DEVNULL
    read_end, write_end = os.pipe()
    if read_end == SAY_FD:  # where the write end must go: move it out of the way
        moved = os.dup(read_end)
        os.close(read_end)
        read_end = moved
    if write_end != SAY_FD:
        os.dup2(write_end, SAY_FD)
        os.close(write_end)
    # The watchers' own descriptors come after SAY_FD is taken, never as it.
    watches = [MarkWatch([path for path in (out_path, err_path) if path], mark) for mark in marks]
    if deletions is not None:
        watches.append(DeletionWatch(deletions))
    for watch in watches:
        watch.start()
    start = time.perf_counter_ns()
    starter, target = start_detached(command, out, err, read_end)
    if target is None:
        print(f"measure.py: the command {command[0]!r} did not start", file=sys.stderr)
        return 2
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
    end = 0
    while status is None:
        pid, wait_status, usage = os.wait4(-1, 0)
        if pid == target:
            end = time.perf_counter_ns()
            elapsed = end - start
            status = os.waitstatus_to_exitcode(wait_status)
        if pid == starter.pid:
            starter.returncode = os.waitstatus_to_exitcode(wait_status)
        else:
            peak = max(peak, usage.ru_maxrss)
    signal.alarm(0)
    late_peaks = []
    reap_late_orphans(starter.pid, lambda _, usage: late_peaks.append(usage.ru_maxrss))
    peak = max([peak] + late_peaks)
    if timed_out:
        print(f"measure.py: {command[0]!r} did not end within {timeout} s and was killed", file=sys.stderr)
        status = "timeout"
    elif status < 0:
        print(f"measure.py: {command[0]!r} ended by signal {-status}", file=sys.stderr)
    figures = [elapsed, peak, status]
    for watch in watches:
        watch.done.set()
        watch.join()
        figures.append("-" if watch.seen_at is None or not end else max(0, end - watch.seen_at))
    print(*figures)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
