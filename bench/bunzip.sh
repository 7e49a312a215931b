#!/bin/bash
# Bzip2 decoding speed: Strovek's tar -xOjf against Debian's bzip2 -d and
# GNU tar -xOjf (which runs bzip2 -d behind a pipe), on archives made here
# from this machine's files:
#   include.tar.bz2  a tar of /usr/include, bzip2 -9
#   libs.tar.bz2     the shared libraries in /usr/lib, 50 MB of them, bzip2 -9
#   random.tar.bz2   16 MB of random bytes, bzip2 -1 (blocks of 100 kB)
#   yes.tar.bz2      50 MB of "y" lines, bzip2 -9: long runs
# Each archive comes on standard input; Strovek and GNU tar write the member
# data, bzip2 the tar stream, to /dev/null. Strovek's output is first checked
# against GNU tar's on the uncompressed archive. Then each program runs RUNS
# times (default 5) on each input, taking turns. Printed: the best wall time
# of each and Strovek's time divided by each peer's (below 1.0: Strovek is
# faster). Strovek's decoder runs in a child that tar waits for, so its wall
# time covers the decoding; CPU time is left out for that reason (a child of
# a child is not counted by wait4 until reaped).
#
# Usage: bench/bunzip.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
data=bench/data
mkdir -p "$data"

for tool in bzip2 tar python3; do
  command -v "$tool" >/dev/null || { echo "bunzip.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$build/tar" ] || { echo "bunzip.sh: no $build/tar (build the executable first)" >&2; exit 1; }

if [ ! -f "$data/include.tar" ] || [ ! -f "$data/include.tar.bz2" ]; then
  tar -cf "$data/include.tar" -C / usr/include 2>/dev/null || true
  bzip2 -9 -k -f "$data/include.tar"
fi
if [ ! -f "$data/libs.tar" ] || [ ! -f "$data/libs.tar.bz2" ]; then
  # Whole members up to some 50 MB, so that the archive is complete.
  find /usr/lib -type f -name '*.so*' -size -8M -print0 2>/dev/null | sort -z |
    python3 -c '
import os, sys
total, names = 0, []
for name in sys.stdin.buffer.read().split(b"\0"):
    if not name:
        continue
    total += os.path.getsize(name)
    names.append(name)
    if total > 50_000_000:
        break
sys.stdout.buffer.write(b"\0".join(names))' |
    tar -cf "$data/libs.tar" --null -T - 2>/dev/null || true
  bzip2 -9 -k -f "$data/libs.tar"
fi
if [ ! -f "$data/random.tar" ] || [ ! -f "$data/random.tar.bz2" ]; then
  head -c 16000000 /dev/urandom > "$data/random.bin"
  tar -cf "$data/random.tar" -C "$data" random.bin
  bzip2 -1 -k -f "$data/random.tar"
fi
if [ ! -f "$data/yes.tar" ] || [ ! -f "$data/yes.tar.bz2" ]; then
  yes | head -c 50000000 > "$data/yes.txt" || true
  tar -cf "$data/yes.tar" -C "$data" yes.txt
  bzip2 -9 -k -f "$data/yes.tar"
fi

python3 - "$runs" "$data" "$build/tar" <<'PYEOF'
import os, subprocess, sys, time

sys.path.insert(0, "bench")
from bench_files import same_file

runs, data, strovek_tar = int(sys.argv[1]), sys.argv[2], sys.argv[3]
inputs = [os.path.join(data, n) for n in ("include.tar", "libs.tar", "random.tar", "yes.tar")]
decoders = [
    ("strovek tar -xOj", [strovek_tar, "-xOjf", "-"]),
    ("bzip2 -d", ["bzip2", "-d", "-c"]),
    ("GNU tar -xOj", ["tar", "-xOjf", "-"]),
]

def run(argv, source, sink):
    """Runs argv with the file source on stdin and sink on stdout; returns
    (wall seconds, exit status)."""
    with open(source, "rb") as stdin, open(sink, "wb") as stdout:
        start = time.perf_counter()
        status = subprocess.call(argv, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start, status


for plain in inputs:
    expected, got = plain + ".data", plain + ".out"
    run(["tar", "-xOf", "-"], plain, expected)
    _, status = run(decoders[0][1], plain + ".bz2", got)
    if status != 0 or not same_file(expected, got):
        sys.exit(f"bunzip.sh: strovek did not reproduce the members of {plain}")
    os.unlink(expected)
    os.unlink(got)

print(f"strovek: {strovek_tar}; best of {runs} runs, output to /dev/null")
print(f"{'input':<16} {'decoder':<17} {'wall s':>7} {'MB/s':>6} {'ratio':>6}")
for plain in inputs:
    bz2 = plain + ".bz2"
    size = os.path.getsize(plain)
    wall = {name: float("inf") for name, _ in decoders}
    for _ in range(runs):
        # Interleaved, so that a busy moment of the machine hits all alike.
        for name, argv in decoders:
            wall[name] = min(wall[name], run(argv, bz2, "/dev/null")[0])
    for name, _ in decoders:
        # Strovek's time over this decoder's: below 1.0, Strovek is faster.
        print(f"{os.path.basename(bz2):<16} {name:<17} {wall[name]:7.3f} {size / wall[name] / 1e6:6.0f} "
              f"{wall['strovek tar -xOj'] / wall[name]:6.2f}")
PYEOF
