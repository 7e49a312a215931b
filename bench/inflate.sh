#!/bin/bash
# Gzip decoding speed and memory: Strovek's decoder against Debian's gzip -d,
# pigz -d -p 1 and libdeflate-gunzip, on inputs made here from this
# machine's files:
#   include.tar.gz  a tar of /usr/include, gzip -9
#   libs.tar.gz     the first 100 MB of a tar of the shared libraries in
#                   /usr/lib, gzip -9
#   random.bin.gz   64 MB of random bytes, gzip -1: stored blocks only
#   yes.txt.gz      100 MB of "y" lines, gzip -9: matches at distance 2
#   zeros.bin.gz    100 MB of zero bytes, gzip -9: matches at distance 1
# Strovek runs as BUILD_DIR/gunzip -c when that applet link exists, else as
# bench/gunzip_bench (the same gzip reader linked into a small driver).
# Every decoder's output is checked against the original first, under GNU
# time for its peak RSS; then each decoder runs RUNS times (default 7) on each
# input, taking turns, writing to /dev/null. Printed: the best wall time and
# the best CPU time (user + system) of each, and Strovek's time divided by
# each peer's (below 1.0: Strovek is faster).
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
if [ -x "$build/gunzip" ]; then
  strovek=("$build/gunzip" -c)
else
  cmake --build "$build" --target gunzip_bench >/dev/null
  strovek=("$build/bench/gunzip_bench" - /dev/stdout)
fi

if [ ! -f "$data/include.tar.gz" ]; then
  tar -cf "$data/include.tar" -C / usr/include 2>/dev/null || true
  gzip -9 -k -f "$data/include.tar"
fi
if [ ! -f "$data/libs.tar.gz" ]; then
  find /usr/lib -type f -name '*.so*' -print0 2>/dev/null | sort -z |
    tar -cf - --null -T - 2>/dev/null | head -c 100000000 > "$data/libs.tar" || true
  gzip -9 -k -f "$data/libs.tar"
fi
if [ ! -f "$data/random.bin.gz" ]; then
  head -c 64000000 /dev/urandom > "$data/random.bin"
  gzip -1 -k -f "$data/random.bin"
fi
if [ ! -f "$data/yes.txt.gz" ]; then
  yes | head -c 100000000 > "$data/yes.txt" || true
  gzip -9 -k -f "$data/yes.txt"
fi
if [ ! -f "$data/zeros.bin.gz" ]; then
  head -c 100000000 /dev/zero > "$data/zeros.bin"
  gzip -9 -k -f "$data/zeros.bin"
fi

python3 - "$runs" "$data" "${strovek[@]}" <<'PYEOF'
import os, subprocess, sys, time

sys.path.insert(0, "bench")
from bench_files import same_file

runs, data, strovek = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
inputs = [os.path.join(data, n) for n in ("include.tar", "libs.tar", "random.bin", "yes.txt", "zeros.bin")]
decoders = [
    ("strovek", strovek),
    ("gzip -d", ["gzip", "-d", "-c"]),
    ("pigz -d -p 1", ["pigz", "-d", "-p", "1", "-c"]),
    ("libdeflate-gunzip", ["libdeflate-gunzip", "-c"]),
]

def run(argv, source, sink):
    """Runs argv with the file source on stdin and sink on stdout; returns
    (wall seconds, CPU seconds of the child, exit status)."""
    with open(source, "rb") as stdin, open(sink, "wb") as stdout:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        return wall, usage.ru_utime + usage.ru_stime, proc.returncode

def checked_run(argv, source, sink):
    """Runs argv once; returns (exit status, peak RSS in KiB). The RSS comes
    from GNU time ("n/a" without it): a child of Python would count Python's
    own pages."""
    if not os.access("/usr/bin/time", os.X_OK):
        return run(argv, source, sink)[2], "n/a"
    report = sink + ".rss"
    status = run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, source, sink)[2]
    with open(report) as f:
        rss = f.read().split()[-1]
    os.unlink(report)
    return status, rss


rss = {}
for plain in inputs:
    gz = plain + ".gz"
    out = plain + ".out"
    for name, argv in decoders:
        status, rss[plain, name] = checked_run(argv, gz, out)
        if status != 0 or not same_file(out, plain):
            sys.exit(f"inflate.sh: {name} did not reproduce {plain}")
    os.unlink(out)

print(f"strovek: {' '.join(strovek)}; best of {runs} runs, output to /dev/null")
print(f"{'input':<15} {'decoder':<18} {'wall s':>7} {'MB/s':>6} {'CPU s':>7} "
      f"{'wall ratio':>10} {'CPU ratio':>9} {'peak RSS KiB':>12}")
for plain in inputs:
    gz = plain + ".gz"
    size = os.path.getsize(plain)
    wall = {name: float("inf") for name, _ in decoders}
    cpu = dict(wall)
    for _ in range(runs):
        # Interleaved, so that a busy moment of the machine hits all alike.
        for name, argv in decoders:
            w, c, _ = run(argv, gz, "/dev/null")
            wall[name] = min(wall[name], w)
            cpu[name] = min(cpu[name], c)
    for name, _ in decoders:
        # Strovek's time over this decoder's: below 1.0, Strovek is faster.
        print(f"{os.path.basename(gz):<15} {name:<18} {wall[name]:7.3f} {size / wall[name] / 1e6:6.0f} "
              f"{cpu[name]:7.3f} {wall['strovek'] / wall[name]:10.2f} {cpu['strovek'] / cpu[name]:9.2f} "
              f"{rss[plain, name]:>12}")
PYEOF
