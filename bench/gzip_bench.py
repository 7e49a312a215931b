#!/usr/bin/env python3
"""Strovek's gzip and gunzip against Debian's gzip, pigz and libdeflate on the
same inputs, in one run.

Inputs are made on this machine and kept in a cache directory: a tar of
/usr/include and the first 100 MB of a tar of the shared libraries in
/usr/lib/x86_64-linux-gnu (text and machine code). Every program reads the
input on standard input and writes standard output to a file; every
compressed output is decoded again by Debian's gzip and compared with the
input, every decompressed output compared with the input. The programs take
turns for each run; the best wall time is printed with the ratio to Debian's
gzip -9 (compression) or gzip -d (decompression), the compressed size with its
ratio to gzip -9's, and the peak resident memory (the median of three more
runs) through time(1), which counts every page the process has touched, the
C library's included.

usage: bench/gzip_bench.py [path/to/strovek] [--runs N] [--cache DIR]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"
LIBS_PREFIX = 100_000_000


def run_once(argv, stdin_path, stdout_path):
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
        start = time.perf_counter()
        proc = subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"failed: {' '.join(argv)}: {proc.stderr.decode(errors='replace')}")
    return elapsed


# The peak resident size of one program varies by a tenth from run to run
# (where the C library and the stack land): the median of a few runs.
RSS_RUNS = 3


def peak_rss_kib(argv, stdin_path, stdout_path):
    peaks = []
    for _ in range(RSS_RUNS):
        with tempfile.NamedTemporaryFile("r") as report:
            run_once([TIME, "-o", report.name, "-f", "%M"] + argv, stdin_path, stdout_path)
            peaks.append(int(report.read().split()[-1]))
    return sorted(peaks)[len(peaks) // 2]


def make_inputs(cache):
    os.makedirs(cache, exist_ok=True)
    include = os.path.join(cache, "usr-include.tar")
    if not os.path.exists(include):
        subprocess.run(["tar", "cf", include + ".part", "-C", "/usr", "include"], check=True,
                       stderr=subprocess.DEVNULL)
        os.rename(include + ".part", include)
    libs = os.path.join(cache, "shared-libs-100MB.tar")
    if not os.path.exists(libs):
        root = "/usr/lib/x86_64-linux-gnu"
        names = sorted(os.path.relpath(os.path.join(d, f), root)
                       for d, _, files in os.walk(root) for f in files
                       if ".so" in f and os.path.isfile(os.path.join(d, f))
                       and not os.path.islink(os.path.join(d, f)))
        tar = subprocess.Popen(["tar", "cf", "-", "-C", root, "--"] + names, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        with open(libs + ".part", "wb") as out:
            left = LIBS_PREFIX
            while left > 0:
                chunk = tar.stdout.read(min(left, 1 << 20))
                if not chunk:
                    break
                out.write(chunk)
                left -= len(chunk)
        tar.kill()
        tar.wait()
        os.rename(libs + ".part", libs)
    return [("usr/include tar", include), ("shared libraries, 100 MB", libs)]


def best_times(runs, programs, stdin_path, out_path_of):
    times = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, argv in programs:
            times[name].append(run_once(argv, stdin_path, out_path_of(name)))
    return {name: min(t) for name, t in times.items()}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("strovek", nargs="?", default=os.path.join(here, "..", "build", "strovek"))
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "strovek-gzip-bench"))
    args = parser.parse_args()

    for peer in ("gzip", "pigz", "libdeflate-gzip", "libdeflate-gunzip"):
        if not shutil.which(peer):
            sys.exit(f"{peer} is not installed")
    links = tempfile.mkdtemp(prefix="strovek-gzip-bench-")
    exe = os.path.abspath(args.strovek)
    for applet in ("gzip", "gunzip"):
        os.symlink(exe, os.path.join(links, applet))

    compressors = [
        ("strovek gzip", [os.path.join(links, "gzip")]),
        ("gzip -9", ["gzip", "-9", "-c"]),
        ("gzip -6", ["gzip", "-6", "-c"]),
        ("pigz -9 -p 1", ["pigz", "-9", "-p", "1", "-c"]),
        ("libdeflate-gzip -9", ["libdeflate-gzip", "-9", "-c"]),
    ]
    decompressors = [
        ("strovek gunzip", [os.path.join(links, "gunzip")]),
        ("gzip -d", ["gzip", "-d", "-c"]),
        ("pigz -d", ["pigz", "-d", "-c"]),
        ("libdeflate-gunzip", ["libdeflate-gunzip", "-c"]),
    ]

    os.makedirs(args.cache, exist_ok=True)
    work = tempfile.mkdtemp(prefix="out-", dir=args.cache)
    try:
        for title, path in make_inputs(args.cache):
            size = os.path.getsize(path)
            print(f"\n{title}: {size} bytes")
            gz = lambda name: os.path.join(work, name.replace(" ", "_") + ".gz")
            t = best_times(args.runs, compressors, path, gz)
            sizes = {name: os.path.getsize(gz(name)) for name, _ in compressors}
            decoded = os.path.join(work, "decoded")
            for name, _ in compressors:
                run_once(["gzip", "-d", "-c"], gz(name), decoded)
                if not filecmp.cmp(decoded, path, shallow=False):
                    sys.exit(f"{name}: output does not decode to the input")
            rss = {name: peak_rss_kib(argv, path, gz(name) + ".rss") for name, argv in compressors}
            print(f"  {'compression':<20} {'seconds':>8} {'/gzip-9':>8} {'bytes':>11} {'ratio':>7}"
                  f" {'/gzip-9':>8} {'peak KiB':>9}")
            for name, _ in compressors:
                print(f"  {name:<20} {t[name]:8.3f} {t[name] / t['gzip -9']:8.3f} {sizes[name]:11d}"
                      f" {sizes[name] / size:7.4f} {sizes[name] / sizes['gzip -9']:8.4f} {rss[name]:9d}")

            source = gz("strovek gzip")
            out = lambda name: os.path.join(work, name.replace(" ", "_") + ".out")
            t = best_times(args.runs, decompressors, source, out)
            for name, _ in decompressors:
                if not filecmp.cmp(out(name), path, shallow=False):
                    sys.exit(f"{name}: decoded output differs from the input")
            rss = {name: peak_rss_kib(argv, source, out(name)) for name, argv in decompressors}
            print(f"  {'decompression':<20} {'seconds':>8} {'/gzip-d':>8} {'peak KiB':>9}")
            for name, _ in decompressors:
                print(f"  {name:<20} {t[name]:8.3f} {t[name] / t['gzip -d']:8.3f} {rss[name]:9d}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(links, ignore_errors=True)


if __name__ == "__main__":
    main()
