#!/usr/bin/env python3
"""Runs a packed launcher once under Wine and splits the run into its phases,
from marks that the launcher does not take itself: Wine's DLL load trace
(WINEDEBUG=+pid,+loaddll, one line per DLL, stamped here as it arrives) and
the unpack directory's life in the temporary folder (inotify).

  phases.py run --temp DIR --exe NAME [--stdout FILE] -- COMMAND [ARG]...
  phases.py table FILE


DIR is the Linux path of the temporary folder the launcher unpacks into,
NAME the launcher's file name (its first process that maps NAME is the first
instance, the second the child). Prints one JSON object: the marks'
nanoseconds from the command's start, each process's DLLs in load order with
their times, the peak resident set of the command's own process and of every
other process of its tree (KiB), and the exit status. `table` reads such
lines, one run each, and prints the median of every phase, the DLLs each
process loaded (from the last run) and the peaks.

Marks (absent when never seen):
  first_exe     the first instance maps its exe: Wine's start of the process
  first_ready   the first instance's last load of a DLL that the child loads
                before its main library (the imports): about its entry point
  dir_made      the unpack directory appears
  written       the first file in it is closed after writing
  child_exe     the child maps its exe
  child_main    the child loads a library from the unpack directory
  first_delete  the first deletion inside the directory
  dir_gone      the directory is removed
  end           the command's process ends
"""

import ctypes
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import SAY_FD, become_subreaper, inotify_events, inotify_open, reap_late_orphans, start_detached  # noqa: E402

LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\S+ Loaded L"(.*)" at ')


class TraceReader(threading.Thread):
    """Stamps every DLL load line of the command's standard error."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.source = os.fdopen(fd, "rb", buffering=0)
        self.loads = []  # (ns, windows pid, path)

    def run(self):
        pending = b""
        while True:
            chunk = self.source.read(65536)
            if not chunk:
                break
            now = time.perf_counter_ns()
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                found = LOADED.match(line.decode("utf-8", "replace"))
                if found:
                    path = found.group(2).replace("\\\\", "\\")
                    self.loads.append((now, found.group(1), path))


class DirectoryWatch(threading.Thread):
    """Watches DIR for onefile_ directories: their creation, the first file
    closed after writing, the first deletion inside and their removal."""

    IN_CLOSE_WRITE = 0x8
    IN_MOVED_FROM = 0x40
    IN_CREATE = 0x100
    IN_DELETE = 0x200
    IN_ISDIR = 0x40000000

    def __init__(self, root):
        super().__init__(daemon=True)
        self.libc, self.fd = inotify_open()
        self.root = os.path.abspath(root)
        self.root_wd = self.watch(self.root, self.IN_CREATE | self.IN_DELETE | self.IN_MOVED_FROM)
        if self.root_wd < 0:
            raise OSError(ctypes.get_errno(), f"cannot watch {root}")
        self.marks = {}
        self.unpack_wd = None
        self.done = threading.Event()

    def watch(self, path, mask):
        return self.libc.inotify_add_watch(self.fd, os.fsencode(path), mask)

    def note(self, name, now):
        self.marks.setdefault(name, now)

    def run(self):
        try:
            for now, wd, mask, name in inotify_events(self.fd, lambda: not self.done.is_set(), 0.02):
                if wd == self.root_wd and name.startswith(b"onefile_") and mask & self.IN_ISDIR:
                    if mask & self.IN_CREATE and self.unpack_wd is None:
                        self.note("dir_made", now)
                        self.unpack_wd = self.watch(os.path.join(self.root, os.fsdecode(name)),
                                                    self.IN_CLOSE_WRITE | self.IN_DELETE | self.IN_MOVED_FROM)
                    elif mask & (self.IN_DELETE | self.IN_MOVED_FROM):
                        self.note("dir_gone", now)
                elif wd == self.unpack_wd:
                    if mask & self.IN_CLOSE_WRITE:
                        self.note("written", now)
                    elif mask & (self.IN_DELETE | self.IN_MOVED_FROM):
                        self.note("first_delete", now)
        finally:
            os.close(self.fd)


PHASES = [
    # (the mark that ends it, what it holds); each begins where the one before ends
    ("first_exe", "Wine starts the first instance, up to its exe mapped"),
    ("first_ready", "its loader: the DLLs it imports, and theirs"),
    ("dir_made", "the entry up to the unpack directory's creation"),
    ("written", "the unpack (the main library written)"),
    ("child_exe", "the child's creation, up to its exe mapped"),
    ("child_main", "the child's start up to loading the main library"),
    ("first_delete", "run_code, the child's exit, the wait returning"),
    ("dir_gone", "the clean-up (the removal of the directory)"),
    ("end", "the reaper and the first instance's exit"),
]


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else None


def ms(ns):
    return "-" if ns is None else f"{ns / 1e6:.1f}"


def table(path):
    runs = [json.loads(line) for line in open(path) if line.strip()]
    if not runs:
        print(f"phases.py: no runs in {path}", file=sys.stderr)
        return 1
    print(f"{'phase (median of ' + str(len(runs)) + ' runs)':<66} {'ms':>8}")
    begin = None
    for mark, label in PHASES:
        spans = [run["marks"][mark] - (run["marks"][begin] if begin else 0)
                 for run in runs if mark in run["marks"] and (begin is None or begin in run["marks"])]
        print(f"{label:<66} {ms(median(spans)):>8}")
        begin = mark
    print(f"{'start to exit':<66} {ms(median([run['marks']['end'] for run in runs])):>8}")
    last = runs[-1]
    ends = sorted((last["marks"][mark], mark) for mark, _ in PHASES if mark in last["marks"])
    print()
    print("DLLs loaded, in the last run (the phase in which each load ended):")
    for role, loaded in last["dlls"].items():
        names = []
        for name, ns in loaded:
            phase = next((index + 1 for index, (at, _) in enumerate(ends) if ns <= at), len(PHASES))
            names.append(f"{name} ({phase})")
        print(f"  {role}: {', '.join(names)}")
    peaks = {}
    for run in runs:
        for process, kib in run["peaks"].items():
            key = "first instance" if process == "command" else "other processes"
            peaks.setdefault(key, []).append(kib)
    print("peak resident set, the largest of the runs: " +
          "; ".join(f"{key} {max(values) / 1024:.1f} MiB" for key, values in sorted(peaks.items())))
    return 0


def parse(argv):
    options = {"--temp": None, "--exe": None, "--stdout": None}
    while argv and argv[0] in options and len(argv) > 1:
        options[argv[0]] = argv[1]
        argv = argv[2:]
    if len(argv) < 2 or argv[0] != "--" or not options["--temp"] or not options["--exe"]:
        print("usage: phases.py run --temp DIR --exe NAME [--stdout FILE] -- COMMAND [ARG]...", file=sys.stderr)
        sys.exit(2)
    return options["--temp"], options["--exe"].lower(), options["--stdout"], argv[1:]


def marks_of_trace(loads, exe):
    """The trace's marks and each process's DLLs, the processes named by role.
    The launcher's own imports are what the child loads before the main
    library; the first instance's last load of one of them is where its
    loader is done, about its entry point."""
    instances = []
    for _, pid, path in loads:
        if path.lower().endswith("\\" + exe) and pid not in instances:
            instances.append(pid)
    roles = dict(zip(instances, ("first", "child")))
    marks, dlls = {}, {}
    for ns, pid, path in loads:
        role = roles.get(pid, "other " + pid)
        dlls.setdefault(role, []).append((path.rsplit("\\", 1)[-1], ns))
        if role == "first" and path.lower().endswith("\\" + exe):
            marks.setdefault("first_exe", ns)
        elif role == "child" and path.lower().endswith("\\" + exe):
            marks.setdefault("child_exe", ns)
        elif role == "child" and "\\onefile_" in path.lower():
            marks.setdefault("child_main", ns)
    imports = {name.lower() for name, ns in dlls.get("child", []) if ns < marks.get("child_main", float("inf"))}
    for name, ns in dlls.get("first", []):
        if name.lower() in imports:
            marks["first_ready"] = ns
    return marks, dlls


def run(argv):
    temp, exe, out_path, command = parse(argv)
    become_subreaper()
    out = open(out_path, "wb") if out_path else subprocess.DEVNULL
    trace_read, trace_write = os.pipe()
    say_read, say_write = os.pipe()
    for fd in (trace_read, trace_write, say_read):
        if fd == SAY_FD:
            raise OSError("descriptor 9 is taken; start phases.py with it closed")
    os.dup2(say_write, SAY_FD)
    os.close(say_write)
    watch = DirectoryWatch(temp)
    watch.start()
    reader = TraceReader(trace_read)
    reader.start()
    env = dict(os.environ, WINEDEBUG="-all,+pid,+loaddll")
    start = time.perf_counter_ns()
    starter, target = start_detached(command, out, trace_write, say_read, env)
    os.close(trace_write)
    if target is None:
        print(f"phases.py: the command {command[0]!r} did not start", file=sys.stderr)
        return 2
    peaks, status, end = {}, None, 0
    while status is None:
        pid, wait_status, usage = os.wait4(-1, 0)
        if pid == target:
            end = time.perf_counter_ns()
            status = os.waitstatus_to_exitcode(wait_status)
            peaks["command"] = usage.ru_maxrss
        elif pid != starter.pid:
            peaks[f"other {pid}"] = usage.ru_maxrss

    def note_late(pid, usage):
        peaks[f"other {pid}"] = usage.ru_maxrss

    reap_late_orphans(starter.pid, note_late)
    reader.join(5)
    watch.done.set()
    watch.join()
    trace_marks, dlls = marks_of_trace(reader.loads, exe)
    marks = dict(watch.marks, **trace_marks, end=end)
    print(json.dumps({
        "marks": {name: ns - start for name, ns in marks.items()},
        "dlls": {role: [(name, ns - start) for name, ns in loaded] for role, loaded in dlls.items()},
        "peaks": peaks,
        "status": status,
    }))
    return 0


def main(argv):
    if argv[:1] == ["run"]:
        return run(argv[1:])
    if len(argv) == 2 and argv[0] == "table":
        return table(argv[1])
    print("usage: phases.py run ... | phases.py table FILE (see its head)", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
