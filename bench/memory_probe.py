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

usage: bench/memory_probe.py [path/to/strovek] [--input FILE] [--runs N]
"""
import argparse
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("strovek", nargs="?", default=os.path.join(here, "..", "build", "strovek"))
    parser.add_argument("--input", default=os.path.join(tempfile.gettempdir(), "strovek-gzip-bench", "usr-include.tar"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(args.input):
        sys.exit(f"{args.input}: no input (bench/gzip_bench.py makes it)")
    with open(args.input, "rb") as f:
        data = f.read(PREFIX)
    packed = subprocess.run(["gzip", "-9"], input=data, capture_output=True, check=True).stdout
    programs = [
        ("strovek gzip", [args.strovek, "gzip"], data),
        ("gzip -9", ["gzip", "-9"], data),
        ("strovek gunzip", [args.strovek, "gunzip"], packed),
        ("gzip -d", ["gzip", "-d"], packed),
    ]
    print(f"{os.path.basename(args.input)}, first {PREFIX >> 20} MB; KiB, median of {args.runs} runs")
    print(f"  {'program':<16}" + "".join(f"{f:>15}" for f in FIELDS))
    for name, argv, stdin in programs:
        runs = [probe(argv, stdin) for _ in range(args.runs)]
        medians = [sorted(r[i] for r in runs)[len(runs) // 2] for i in range(len(FIELDS))]
        print(f"  {name:<16}" + "".join(f"{m:>15}" for m in medians))


if __name__ == "__main__":
    main()
