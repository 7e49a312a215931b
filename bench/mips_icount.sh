#!/bin/bash
# Speed on the board, counted exactly: MIPS32 instructions executed under
# qemu-mipsel by Strovek's static MIPS musl executable and by Debian's own
# mipsel builds of GNU gzip, pigz (zlib) and libdeflate on the same inputs.
# Unlike times under emulation the counts do not depend on the machine's
# load, so one run of each program decides.
#
#   text.bin    300,000 bytes of C headers from /usr/include
#   binary.bin  300,000 bytes of a shared library (the start of libc.so.6)
#
# Printed, for each input: gzip (Strovek's one level against gzip -9, pigz -9
# -p 1 and libdeflate-gzip -9) and gunzip (of the host's gzip -9 output;
# against gzip -d, pigz -d -p 1 and libdeflate-gunzip) with the instructions,
# the output size and Strovek's count divided by the peer's (below 1.0:
# Strovek executes fewer). Then tar -czf of a directory holding both inputs
# against Strovek's gzip of the same tar archive, and tar -tzf of that
# archive against Strovek's gunzip of it (the forked decompressor or
# compressor child is counted with its parent). Every decoder's output is
# compared with the original first.
#
# The peers are fetched once with apt-get download and unpacked with dpkg-deb
# into PEERS_DIR (default bench/out/mips-peers); they run with Debian's
# mipsel C library (QEMU_LD_PREFIX=/usr/mipsel-linux-gnu, from
# libc6:mipsel, which g++-mipsel-linux-gnu brings) and their own libraries on
# LD_LIBRARY_PATH.
#
# Usage: bench/mips_icount.sh [BUILD_DIR]   (default build-mips-musl, made
#        with cmake/mipsel-musl.cmake when it has no executable)
# The counter is MIPS_ICOUNT, by default ../shared/tools/mips-icount beside
# the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-mips-musl}
icount=${MIPS_ICOUNT:-../shared/tools/mips-icount}
peers=${PEERS_DIR:-bench/out/mips-peers}
work=bench/out/mips-icount
[ -x "$icount" ] || { echo "mips_icount.sh: no instruction counter at $icount (set MIPS_ICOUNT)" >&2; exit 1; }
icount=$(cd "$(dirname "$icount")" && pwd)/$(basename "$icount")

if [ ! -x "$build/strovek" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-musl.cmake >/dev/null
  cmake --build "$build" --target strovek >/dev/null
fi
exe=$(cd "$build" && pwd)/strovek

mkdir -p "$peers" "$work"
peers=$(cd "$peers" && pwd)
work=$(cd "$work" && pwd)
if [ ! -x "$peers/root/bin/gzip" ] || [ ! -x "$peers/root/usr/bin/pigz" ] || [ ! -x "$peers/root/usr/bin/libdeflate-gunzip" ]; then
  mkdir -p "$peers/debs"
  (cd "$peers/debs" && apt-get download gzip:mipsel pigz:mipsel libdeflate-tools:mipsel libdeflate0:mipsel \
    zlib1g:mipsel >/dev/null 2>&1) || { echo "mips_icount.sh: apt-get download of the mipsel peers failed" >&2; exit 1; }
  for deb in "$peers"/debs/*.deb; do
    dpkg-deb -x "$deb" "$peers/root"
  done
fi
root=$peers/root
peer_env=(env QEMU_LD_PREFIX=/usr/mipsel-linux-gnu
          "QEMU_SET_ENV=LD_LIBRARY_PATH=$root/lib/mipsel-linux-gnu:$root/usr/lib/mipsel-linux-gnu")

# The inputs, made from this machine's files once.
text=$work/text.bin binary=$work/binary.bin
if [ ! -f "$text" ]; then
  find /usr/include -maxdepth 1 -name '*.h' -type f -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 300000 >"$text" || true
fi
if [ ! -f "$binary" ]; then
  lib=$(find /usr/lib /lib -name 'libc.so.6' -type f 2>/dev/null | head -n 1)
  head -c 300000 "$lib" >"$binary"
fi
for f in "$text" "$binary"; do
  [ "$(wc -c <"$f")" -eq 300000 ] || { echo "mips_icount.sh: could not make $f" >&2; exit 1; }
done

# Strovek's applets as links named after them.
bin=$work/bin
mkdir -p "$bin"
for applet in gzip gunzip tar; do
  ln -sf "$exe" "$bin/$applet"
done

# count IN OUT PROGRAM ARGS...: runs the program under the counter with IN on
# standard input and OUT on standard output; prints the instruction count.
count() {
  local in=$1 out=$2 report n
  shift 2
  report=$work/report.txt
  if ! "$@" <"$in" >"$out" 2>"$report"; then
    echo "mips_icount.sh: failed: $*" >&2
    cat "$report" >&2
    exit 1
  fi
  n=$(sed -n 's/^instructions: //p' "$report")
  [ -n "$n" ] || { echo "mips_icount.sh: no count from: $*" >&2; cat "$report" >&2; exit 1; }
  echo "$n"
}
ours() { count "$1" "$2" "$icount" "${@:3}"; }
peer() { count "$1" "$2" "${peer_env[@]}" "$icount" "${@:3}"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
row() {   # row WORK PROGRAM INSTRUCTIONS SIZE OURS
  printf '%-22s %-20s %12d %9d %8s\n' "$1" "$2" "$3" "$4" "$(ratio "$5" "$3")"
}

printf '%-22s %-20s %12s %9s %8s\n' work program instructions "out bytes" "ours/it"
for input in "$text" "$binary"; do
  name=$(basename "$input" .bin)
  # gzip: every program compresses the same input.
  z=$work/$name
  n_ours=$(ours "$input" "$z.ours.gz" "$bin/gzip" -c)
  row "gzip $name" strovek "$n_ours" "$(wc -c <"$z.ours.gz")" "$n_ours"
  n=$(peer "$input" "$z.gzip.gz" "$root/bin/gzip" -9 -c)
  row "gzip $name" "gzip -9" "$n" "$(wc -c <"$z.gzip.gz")" "$n_ours"
  n=$(peer "$input" "$z.pigz.gz" "$root/usr/bin/pigz" -9 -p 1 -c)
  row "gzip $name" "pigz -9 -p 1" "$n" "$(wc -c <"$z.pigz.gz")" "$n_ours"
  n=$(peer "$input" "$z.libdeflate.gz" "$root/usr/bin/libdeflate-gzip" -9 -c)
  row "gzip $name" "libdeflate-gzip -9" "$n" "$(wc -c <"$z.libdeflate.gz")" "$n_ours"
  gzip -d -c "$z.ours.gz" | cmp -s - "$input" || { echo "mips_icount.sh: Strovek's gzip output of $name does not decode to it" >&2; exit 1; }

  # gunzip: every program decodes the host's gzip -9 output.
  gzip -9 -c "$input" >"$z.gz"
  n_ours=$(ours "$z.gz" "$z.out" "$bin/gunzip" -c)
  cmp -s "$z.out" "$input" || { echo "mips_icount.sh: Strovek's gunzip did not reproduce $name" >&2; exit 1; }
  row "gunzip $name" strovek "$n_ours" "$(wc -c <"$z.out")" "$n_ours"
  for p in "gzip -d:$root/bin/gzip -d -c" "pigz -d -p 1:$root/usr/bin/pigz -d -p 1 -c" \
           "libdeflate-gunzip:$root/usr/bin/libdeflate-gunzip -c"; do
    read -r -a argv <<<"${p#*:}"
    n=$(peer "$z.gz" "$z.out" "${argv[@]}")
    cmp -s "$z.out" "$input" || { echo "mips_icount.sh: ${p%%:*} did not reproduce $name" >&2; exit 1; }
    row "gunzip $name" "${p%%:*}" "$n" "$(wc -c <"$z.out")" "$n_ours"
  done
  rm -f "$z.out"
done

# tar: an archive of both inputs, made and listed by tar -z, against the same
# work done by Strovek's gzip and gunzip on the same archive.
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree/d"
cp "$text" "$binary" "$tree/d/"
(cd "$tree" && "$icount" "$bin/tar" -czf ../archive.tar.gz d) 2>"$work/report.txt" ||
  { cat "$work/report.txt" >&2; exit 1; }
n_tar=$(sed -n 's/^instructions: //p' "$work/report.txt")
gzip -d -c "$work/archive.tar.gz" >"$work/archive.tar"
n=$(ours "$work/archive.tar" "$work/archive.ours.tar.gz" "$bin/gzip" -c)
row "tar -czf" "strovek tar" "$n_tar" "$(wc -c <"$work/archive.tar.gz")" "$n_tar"
row "tar -czf" "strovek gzip" "$n" "$(wc -c <"$work/archive.ours.tar.gz")" "$n_tar"
n_tar=$(ours /dev/null "$work/listing.txt" "$bin/tar" -tzf "$work/archive.tar.gz")
[ "$(cat "$work/listing.txt")" = "$(printf 'd/\nd/text.bin\nd/binary.bin')" ] ||
  [ "$(sort "$work/listing.txt")" = "$(printf 'd/\nd/binary.bin\nd/text.bin')" ] ||
  { echo "mips_icount.sh: tar -tzf listed something else" >&2; cat "$work/listing.txt" >&2; exit 1; }
n=$(ours "$work/archive.tar.gz" "$work/archive.out" "$bin/gunzip" -c)
cmp -s "$work/archive.out" "$work/archive.tar" || { echo "mips_icount.sh: gunzip of the archive differs" >&2; exit 1; }
row "tar -tzf" "strovek tar" "$n_tar" "$(wc -c <"$work/listing.txt")" "$n_tar"
row "tar -tzf" "strovek gunzip" "$n" "$(wc -c <"$work/archive.out")" "$n_tar"
rm -f "$work/archive.out" "$work/report.txt"
