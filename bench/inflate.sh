#!/bin/bash
# Gzip decoding speed and memory: Strovek's decoder (bench/gunzip_bench)
# against Debian's gzip -d, pigz -d and libdeflate-gunzip, on inputs made
# here from this machine's files:
#   include.tar.gz  a tar of /usr/include, gzip -9
#   libs.tar.gz     the first 100 MB of a tar of the shared libraries in
#                   /usr/lib, gzip -9
# Every decoder's output is checked against the original first, under GNU
# time for its peak RSS; then each decoder runs RUNS times (default 7) on each
# input, writing to /dev/null, and the best wall time and its ratio to gzip -d
# are printed with the peak RSS.
#
# Usage: bench/inflate.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-7}
data=bench/data
mkdir -p "$data"

for tool in gzip pigz libdeflate-gunzip python3 tar; do
  command -v "$tool" >/dev/null || { echo "inflate.sh: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --target gunzip_bench >/dev/null
bench_exe=$build/bench/gunzip_bench

if [ ! -f "$data/include.tar.gz" ]; then
  tar -cf "$data/include.tar" -C / usr/include 2>/dev/null || true
  gzip -9 -k -f "$data/include.tar"
fi
if [ ! -f "$data/libs.tar.gz" ]; then
  find /usr/lib -type f -name '*.so*' -print0 2>/dev/null | sort -z |
    tar -cf - --null -T - 2>/dev/null | head -c 100000000 > "$data/libs.tar" || true
  gzip -9 -k -f "$data/libs.tar"
fi

python3 - "$bench_exe" "$runs" "$data/include.tar" "$data/libs.tar" <<'EOF'
import os, subprocess, sys, time

bench_exe, runs, inputs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
decoders = [
    ("strovek", [bench_exe, "-", "/dev/stdout"]),
    ("gzip -d", ["gzip", "-d", "-c"]),
    ("pigz -d", ["pigz", "-d", "-c"]),
    ("libdeflate-gunzip", ["libdeflate-gunzip", "-c"]),
]

def run(argv, source, sink):
    """Runs argv with the file source on stdin and sink on stdout; returns
    (wall seconds, exit status)."""
    with open(source, "rb") as stdin, open(sink, "wb") as stdout:
        start = time.perf_counter()
        status = subprocess.call(argv, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start, status

def checked_run(argv, source, sink):
    """Runs argv once; returns (exit status, peak RSS in KiB). The RSS comes
    from GNU time ("n/a" without it): a child of Python would count Python's
    own pages."""
    if not os.access("/usr/bin/time", os.X_OK):
        return run(argv, source, sink)[1], "n/a"
    report = sink + ".rss"
    status = run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, source, sink)[1]
    with open(report) as f:
        rss = f.read().split()[-1]
    os.unlink(report)
    return status, rss

def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True

rss = {}
for plain in inputs:
    gz = plain + ".gz"
    out = plain + ".out"
    for name, argv in decoders:
        status, rss[plain, name] = checked_run(argv, gz, out)
        if status != 0 or not same_file(out, plain):
            sys.exit(f"inflate.sh: {name} did not reproduce {plain}")
    os.unlink(out)

print(f"best wall time of {runs} runs, output to /dev/null")
print(f"{'input':<16} {'decoder':<18} {'seconds':>8} {'MB/s':>7} {'gzip -d / this':>15} {'peak RSS KiB':>13}")
for plain in inputs:
    gz = plain + ".gz"
    size = os.path.getsize(plain)
    best = {name: float("inf") for name, _ in decoders}
    for _ in range(runs):
        # Interleaved, so that a busy moment of the machine hits all alike.
        for name, argv in decoders:
            best[name] = min(best[name], run(argv, gz, "/dev/null")[0])
    for name, _ in decoders:
        wall = best[name]
        print(f"{os.path.basename(gz):<16} {name:<18} {wall:8.3f} {size / wall / 1e6:7.0f} "
              f"{best['gzip -d'] / wall:15.2f} {rss[plain, name]:>13}")
EOF
