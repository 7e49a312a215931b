#!/usr/bin/env python3
"""Strovek's tar against Debian's tar on the same inputs, in one run.

Inputs are made on this machine: a copy of the system's C headers (about 9000
files) and an archive of a few large files. Each operation runs several times
for both programs, taking turns; the best wall time and the peak resident
memory (of one more run, through time(1)) are printed with the ratio Strovek /
Debian (below 1.0: Strovek is faster or smaller). The memory figure covers the
program and the children it waits for: the gzip behind Debian's tar and both
programs' -cz, not the decoding child of Strovek's -xz and -tz, which is never
waited for.

usage: bench/tar_bench.py [path/to/strovek] [--runs N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


TIME = "/usr/bin/time"


def run_once(argv, cwd, stdin_path=None, stdout_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.run(argv, cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    finally:
        for f in (stdin, stdout):
            if hasattr(f, "close"):
                f.close()
    if proc.returncode != 0:
        sys.exit(f"failed: {' '.join(argv)}: {proc.stderr.decode(errors='replace')}")
    return elapsed


def peak_rss_kib(argv, cwd, **kw):
    # The resident peak a child reports to its parent includes the pages it
    # shared with that parent before exec, so a child of this interpreter
    # would show the interpreter's size. time(1) is small and forks the
    # program itself, so its figure is the program's own.
    with tempfile.NamedTemporaryFile("r") as report:
        run_once([TIME, "-o", report.name, "-f", "%M"] + argv, cwd, **kw)
        return int(report.read().split()[-1])


def compare(runs, prepare, argvs, cwd):
    # The two programs take turns, so a change in the machine's load falls on
    # both alike. Operations that take under 0.1 s get four times the runs:
    # their best time needs more tries to be free of noise. Then one more run
    # each for the memory peak.
    times = [[] for _ in argvs]
    n = runs
    i = 0
    while i < n:
        for argv, t in zip(argvs, times):
            prepare()
            t.append(run_once(argv, cwd))
        if i == 0 and max(t[0] for t in times) < 0.1:
            n = 4 * runs
        i += 1
    peaks = []
    for argv in argvs:
        prepare()
        peaks.append(peak_rss_kib(argv, cwd))
    return [(min(t), peak) for t, peak in zip(times, peaks)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("strovek", nargs="?", default=os.path.join(here, "..", "build", "strovek"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is needed to measure memory (Debian package: time)")
    work = tempfile.mkdtemp(prefix="tar-bench-")
    ours_dir = os.path.join(work, "bin")
    os.mkdir(ours_dir)
    ours = os.path.join(ours_dir, "tar")
    os.symlink(os.path.abspath(args.strovek), ours)
    peer = shutil.which("tar")
    try:
        src = os.path.join(work, "include")
        shutil.copytree("/usr/include", src, symlinks=True)
        nfiles = sum(len(f) for _, _, f in os.walk(src))
        big = os.path.join(work, "big")
        os.mkdir(big)
        for i in range(4):
            with open(os.path.join(big, f"file{i}"), "wb") as f:
                f.write(os.urandom(1 << 20) * 64)  # 64 MiB each
        subprocess.run([peer, "-cf", os.path.join(work, "big.tar"), "big"], cwd=work, check=True)
        shutil.rmtree(big)

        out_dir = os.path.join(work, "out")

        def clean_out():
            shutil.rmtree(out_dir, ignore_errors=True)
            os.mkdir(out_dir)

        def nothing():
            pass

        tools = (("strovek", ours), ("debian", peer))
        operations = (
            ("create", nothing, lambda tool, name: [tool, "-cf", f"{name}.tar", "include"]),
            ("list", nothing, lambda tool, name: [tool, "-tf", f"{name}.tar"]),
            ("verbose list", nothing, lambda tool, name: [tool, "-tvf", f"{name}.tar"]),
            ("extract", clean_out, lambda tool, name: [tool, "-xf", f"{name}.tar", "-C", out_dir]),
            ("create -z", nothing, lambda tool, name: [tool, "-czf", f"{name}.tar.gz", "include"]),
            ("list -z", nothing, lambda tool, name: [tool, "-tzf", f"{name}.tar.gz"]),
            ("extract -z", clean_out, lambda tool, name: [tool, "-xzf", f"{name}.tar.gz", "-C", out_dir]),
            ("list big files", nothing, lambda tool, name: [tool, "-tf", "big.tar"]),
        )
        # Each program reads the archives it wrote itself.
        rows = {}
        for op, prepare, argv in operations:
            rows[op] = compare(args.runs, prepare, [argv(tool, name) for name, tool in tools], work)
        print(f"C headers: {nfiles} files; big archive: 4 files of 64 MiB; "
              f"best of {args.runs} runs ({4 * args.runs} for operations under 0.1 s)")
        print(f"{'operation':16} {'strovek s':>10} {'debian s':>10} {'ratio':>6}   {'strovek KiB':>11} {'debian KiB':>10} {'ratio':>6}")
        for op, ((t1, m1), (t2, m2)) in rows.items():
            print(f"{op:16} {t1:10.3f} {t2:10.3f} {t1 / t2:6.2f}   {m1:11d} {m2:10d} {m1 / m2:6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
