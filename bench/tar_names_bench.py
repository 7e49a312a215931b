#!/usr/bin/env python3
"""Strovek's tar against Debian's tar where the work grows with the number of
names, in one run: the time of each must grow as Debian's does (n or n log n),
so the ratio Strovek / Debian stays small however large n is.

Cases, each on a tree made here:
  names      80 000 file names on the command line (-c)
  names -C   the same after one -C
  -C . f     "-C . f" 20 000 times (-c)
  links -c   40 000 symbolic links and 40 000 hard links to one file (-c)
  links -x   the archive of that tree extracted (links made at once)
  empty -x   20 000 symbolic links to "../file" and 20 000 empty files with
             a hard link each, extracted (the links wait for the end, and
             each hard link's target looks like a pending link's placeholder
             until its identity is checked)
  -T list    10 000 names from a -T list against 100 000 members (-t)
  -T extract the same, extracting

The two programs take turns; the best wall time of each is printed with the
ratio (below 1.0: Strovek is faster). Pass --scale to shrink or grow every n.

usage: bench/tar_names_bench.py [path/to/strovek] [--runs N] [--scale F]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def run_once(argv, cwd):
    start = time.perf_counter()
    proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(argv[:6])} ...: "
                 f"{proc.stderr.decode(errors='replace')[:500]}")
    return elapsed


def best_of(argv, cwd, runs, before=None):
    best = None
    for _ in range(runs):
        if before:
            before()
        t = run_once(argv, cwd)
        best = t if best is None else min(best, t)
    return best


def make_flat_tree(root, count):
    os.makedirs(root)
    for i in range(count):
        with open(os.path.join(root, f"f{i}"), "wb") as f:
            f.write(b"x")
    return [f"f{i}" for i in range(count)]


def make_link_tree(root, count):
    os.makedirs(root)
    target = os.path.join(root, "file")
    with open(target, "wb") as f:
        f.write(b"data\n")
    for i in range(count):
        os.symlink("file", os.path.join(root, f"s{i}"))
        os.link(target, os.path.join(root, f"h{i}"))


def make_empty_link_tree(root, count):
    os.makedirs(root)
    for i in range(count):
        os.symlink("../file", os.path.join(root, f"s{i}"))
        with open(os.path.join(root, f"e{i}"), "wb"):
            pass
        os.link(os.path.join(root, f"e{i}"), os.path.join(root, f"h{i}"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("strovek", nargs="?", default=os.path.join(here, "..", "build", "strovek"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    strovek = os.path.abspath(args.strovek)
    gnu = shutil.which("tar")
    work = tempfile.mkdtemp(prefix="tar-names-bench-")

    def n(count):
        return max(1, int(count * args.scale))

    try:
        tree = os.path.join(work, "flat")
        names = make_flat_tree(tree, n(80000))
        links = os.path.join(work, "links")
        make_link_tree(links, n(40000))
        subprocess.run([gnu, "-cf", os.path.join(work, "links.tar"), "links"], cwd=work, check=True)
        make_empty_link_tree(os.path.join(work, "empty"), n(20000))
        subprocess.run([gnu, "-cf", os.path.join(work, "empty.tar"), "empty"], cwd=work, check=True)
        members = os.path.join(work, "members")
        os.makedirs(members)
        member_names = make_flat_tree(os.path.join(members, "m"), n(100000))
        subprocess.run([gnu, "-cf", os.path.join(work, "members.tar"), "m"], cwd=members, check=True)
        step = max(1, len(member_names) // n(10000))
        with open(os.path.join(work, "list.txt"), "w") as f:
            for name in member_names[::step][:n(10000)]:
                f.write(f"m/{name}\n")
        out = os.path.join(work, "out")

        def fresh_out():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        archive = os.path.join(work, "a.tar")
        dot_f = []
        for _ in range(n(20000)):
            dot_f += ["-C", ".", "f0"]
        cases = [
            ("names", ["-cf", archive] + names, tree, None),
            ("names -C", ["-cf", archive, "-C", tree] + names, work, None),
            ("-C . f", ["-cf", archive] + dot_f, tree, None),
            ("links -c", ["-cf", archive, "links"], work, None),
            ("links -x", ["-xf", os.path.join(work, "links.tar")], out, fresh_out),
            ("empty -x", ["-xf", os.path.join(work, "empty.tar")], out, fresh_out),
            ("-T list", ["-tf", os.path.join(work, "members.tar"), "-T", os.path.join(work, "list.txt")], work,
             None),
            ("-T extract", ["-xf", os.path.join(work, "members.tar"), "-T", os.path.join(work, "list.txt")], out,
             fresh_out),
        ]
        fresh_out()
        print(f"{'case':12} {'strovek s':>10} {'debian s':>10} {'ratio':>7}")
        for label, argv, cwd, before in cases:
            ours = theirs = None
            for _ in range(args.runs):
                t = best_of([strovek, "tar"] + argv, cwd, 1, before)
                ours = t if ours is None else min(ours, t)
                t = best_of([gnu] + argv, cwd, 1, before)
                theirs = t if theirs is None else min(theirs, t)
            print(f"{label:12} {ours:10.3f} {theirs:10.3f} {ours / theirs:7.2f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
