#!/usr/bin/env python3
"""The memory of Strovek's gzip and gunzip against Debian's gzip, page by
page, while they work.

time(1)'s peak resident size moves by a tenth from run to run here, more
than the difference between the programs. This probe instead stops each
program in the middle of its work: it writes the first 8 MB of the input (or
all of that compressed) into the program's standard input and holds the pipe
open, so the program has filled its window and tables and waits for more.
Then it reads the process's /proc/PID/smaps_rollup: all resident pages, the
anonymous ones (heap, tables, stack) and the private dirty ones (those plus
the data pages the program wrote; a freshly linked executable counts there
too until the kernel has written its file back). The state of every program
measured here is fixed once its window is full, so this is its peak.

A second table gives the peak at the end: each program (and tar, listing
or extracting the prefix as one member) compresses or
decompresses the whole input from a file and is stopped by ptrace just before
it exits, and /proc/PID/status gives VmHWM (the peak resident size, as time(1)
reports it) and the file-backed and anonymous parts of what is resident then.
Code of the C library that runs only at the end (exit handlers, stdio flushes)
counts here and not in the first table. Pages of shared libraries are mapped
in aligned groups around each touched page, and where the library lands
changes with each run, so the medians of many runs are given.

usage: bench/memory_probe.py [path/to/strovek] [--input FILE] [--runs N] [--exit-runs N]
"""
import argparse
import ctypes
import signal
import os
import subprocess
import sys
import tempfile
import time

PREFIX = 8 << 20
FIELDS = ("Rss", "Anonymous", "Private_Dirty")


def probe(argv, data):
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    proc.stdin.write(data)
    proc.stdin.flush()
    # The program reads the pipe dry and blocks in its next read.
    time.sleep(0.5)
    with open(f"/proc/{proc.pid}/smaps_rollup") as rollup:
        lines = rollup.read().splitlines()[1:]
    proc.stdin.close()
    proc.wait()
    fields = {line.split(":")[0]: int(line.split()[1]) for line in lines}
    return [fields[f] for f in FIELDS]


PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_EVENT_EXIT = 0x40, 6
EXIT_FIELDS = ("VmHWM", "RssFile", "RssAnon")


def at_exit(argv, path):
    """VmHWM, RssFile and RssAnon of argv run on the file path, read when
    the process is about to exit."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(os.open(path, os.O_RDONLY), 0)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            libc.ptrace(PTRACE_TRACEME, 0, None, None)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    os.waitpid(pid, 0)  # stopped at the exec
    libc.ptrace(PTRACE_SETOPTIONS, pid, None, ctypes.c_void_p(PTRACE_O_TRACEEXIT))
    libc.ptrace(PTRACE_CONT, pid, None, None)
    fields = None
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        sig = os.WSTOPSIG(status)
        if sig == signal.SIGTRAP and status >> 16 == PTRACE_EVENT_EXIT:
            with open(f"/proc/{pid}/status") as f:
                fields = {l.split(":")[0]: int(l.split()[1]) for l in f if l.startswith(EXIT_FIELDS)}
            sig = 0
        libc.ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(sig))
    if fields is None:
        sys.exit(f"{argv}: not stopped at its exit")
    return [fields[f] for f in EXIT_FIELDS]


def print_medians(fields, programs, measure, runs):
    """One line per (name, argv, source) of programs: the median over runs of
    each field that measure(argv, source) returns."""
    print(f"  {'program':<16}" + "".join(f"{f:>15}" for f in fields))
    for name, argv, source in programs:
        results = [measure(argv, source) for _ in range(runs)]
        medians = [sorted(r[i] for r in results)[len(results) // 2] for i in range(len(fields))]
        print(f"  {name:<16}" + "".join(f"{m:>15}" for m in medians))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("strovek", nargs="?", default=os.path.join(here, "..", "build", "strovek"))
    parser.add_argument("--input", default=os.path.join(tempfile.gettempdir(), "strovek-gzip-bench", "usr-include.tar"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--exit-runs", type=int, default=15)
    args = parser.parse_args()
    if not os.path.exists(args.input):
        sys.exit(f"{args.input}: no input (bench/gzip_bench.py makes it)")
    with open(args.input, "rb") as f:
        data = f.read(PREFIX)
    packed = subprocess.run(["gzip", "-9"], input=data, capture_output=True, check=True).stdout
    programs = [
        ("strovek gzip", [args.strovek, "gzip"], data),
        ("strovek gzip -1", [args.strovek, "gzip", "-1"], data),
        ("strovek gzip -6", [args.strovek, "gzip", "-6"], data),
        ("strovek gzip -9", [args.strovek, "gzip", "-9"], data),
        ("gzip -9", ["gzip", "-9"], data),
        ("strovek gunzip", [args.strovek, "gunzip"], packed),
        ("gzip -d", ["gzip", "-d"], packed),
    ]
    print(f"{os.path.basename(args.input)}, first {PREFIX >> 20} MB; KiB, median of {args.runs} runs")
    print_medians(FIELDS, programs, probe, args.runs)

    with tempfile.TemporaryDirectory() as tmp:
        tarball = os.path.join(tmp, "input.tar")
        with open(tarball, "wb") as f:
            f.write(data)
        packed_path = os.path.join(tmp, "input.tar.gz")
        with open(packed_path, "wb") as f:
            f.write(packed)
        # tar lists a whole archive: the prefix as one member.
        member = os.path.join(tmp, "prefix")
        os.rename(tarball, member)
        archive = os.path.join(tmp, "archive.tar.gz")
        subprocess.run(["tar", "-czf", archive, "-C", tmp, "prefix"], check=True)
        os.rename(member, tarball)
        at_end = [
            ("strovek gzip", [args.strovek, "gzip", "-c"], tarball),
            ("strovek gzip -1", [args.strovek, "gzip", "-1", "-c"], tarball),
            ("strovek gzip -6", [args.strovek, "gzip", "-6", "-c"], tarball),
            ("strovek gzip -9", [args.strovek, "gzip", "-9", "-c"], tarball),
            ("gzip -9", ["gzip", "-9", "-c"], tarball),
            ("strovek gunzip", [args.strovek, "gunzip", "-c"], packed_path),
            ("gzip -d", ["gzip", "-d", "-c"], packed_path),
            ("strovek tar -tz", [args.strovek, "tar", "-tzf", "-"], archive),
            ("strovek tar -xzO", [args.strovek, "tar", "-xzOf", "-"], archive),
        ]
        print(f"at exit, whole {PREFIX >> 20} MB; KiB, median of {args.exit_runs} runs")
        print_medians(EXIT_FIELDS, at_end, at_exit, args.exit_runs)


if __name__ == "__main__":
    main()
