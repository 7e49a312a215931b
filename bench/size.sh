#!/bin/bash
# Size figures: the stripped size of each build of the executable, and what
# each applet's own code adds to the native one.
#
# Builds (the executable only, release flags) under WORK_DIR:
#   native        the host's g++ and C library, dynamically linked
#   mips-musl     cmake/mipsel-musl.cmake: the board's build
#   mips-static   cmake/mipsel-linux-gnu.cmake
#   mips-dynamic  the same with -DSTROVEK_STATIC=OFF
#   musl-static   cmake/musl.cmake
# A build whose compiler is not installed is reported and skipped. Then, for
# every applet of the table, the native build is made once more from a copy
# of the sources without that applet's line in frontend/applets.def; the
# difference is what the applet alone adds (code that two applets share, such
# as the inflate decoder of tar -z and gunzip, counts for neither). Both the
# stripped file size and the loaded bytes (text + data of size(1)) are shown:
# the file grows in steps of the segment alignment, the loaded bytes do not.
# Applets that share one entry function (gunzip and zcat) are also removed
# together. Last, the bytes of the native executable by source folder, from
# its link map (bench/map_by_folder.py).
#
# Usage: bench/size.sh [WORK_DIR]     (default: bench/out/size)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${1:-bench/out/size}
mkdir -p "$work"
work=$(cd "$work" && pwd)
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

# build NAME SOURCE_DIR [CMAKE ARGS...]: configures and builds the executable;
# prints nothing, fails when the build fails.
build() {
  local name=$1 source=$2
  shift 2
  # A fresh directory each time: cached settings of an older run would stay.
  rm -rf "${work:?}/$name"
  cmake -S "$source" -B "$work/$name" -G Ninja -DSTROVEK_TESTS=OFF "$@" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/$name" -j"$jobs" --target strovek >>"$work/$name.log" 2>&1 ||
    { echo "size.sh: build $name failed, see $work/$name.log" >&2; return 1; }
}

# stripped NAME: the stripped copy's path, made with the build's own strip.
stripped() {
  local dir=$work/$1 strip_tool
  strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")
  "${strip_tool:-strip}" -o "$dir/strovek.stripped" "$dir/strovek"
  echo "$dir/strovek.stripped"
}

loaded_bytes() {
  size "$1" | awk 'NR == 2 { print $1 + $2 }'
}

row() {
  local exe=$1
  printf '%-14s %9d %8.1f %9d\n' "$2" "$(wc -c <"$exe")" "$(echo "$(wc -c <"$exe") / 1024" | bc -l)" "$(loaded_bytes "$exe")"
}

printf '%-14s %9s %8s %9s\n' build stripped KiB loaded
builds=(native "" mips-musl "-DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-musl.cmake"
        mips-static "-DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake"
        mips-dynamic "-DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake -DSTROVEK_STATIC=OFF"
        musl-static "-DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake")
for ((i = 0; i < ${#builds[@]}; i += 2)); do
  name=${builds[i]}
  read -r -a args <<<"${builds[i + 1]}"
  case $name in
    mips-musl) [ -f /usr/lib/mipsel-linux-musl/musl-gcc.specs ] && command -v mipsel-linux-gnu-g++ >/dev/null ||
                 { printf '%-14s (no mipsel-linux-gnu-g++ or musl-dev:mipsel)\n' "$name"; continue; } ;;
    mips-*) command -v mipsel-linux-gnu-g++ >/dev/null || { printf '%-14s (no mipsel-linux-gnu-g++)\n' "$name"; continue; } ;;
    musl-*) command -v musl-gcc >/dev/null || { printf '%-14s (no musl-gcc)\n' "$name"; continue; } ;;
  esac
  [ "$name" = native ] && args+=("-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=$work/native/strovek.map")
  build "$name" "$src" "${args[@]}"
  row "$(stripped "$name")" "$name"
done
for peer in gzip tar chown; do
  path=$(command -v "$peer") || continue
  row "$path" "Debian $peer"
done

# The table of the native build, read from the executable itself.
native=$work/native/strovek.stripped
full_file=$(wc -c <"$native")
full_loaded=$(loaded_bytes "$native")
echo
printf '%-14s %9s %9s   (native, stripped)\n' applet "adds file" "adds load"
# without NAME APPLET...: the native build from a copy of the sources without
# those applets' lines; prints what they add.
without() {
  local name=$1 copy=$work/src-$1 applet exe
  shift
  rm -rf "$copy"
  mkdir -p "$copy"
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && xargs -0 cp --parents -t "$copy" 2>/dev/null) || true
  for applet in "$@"; do
    sed -i "/^APPLET($applet,/d" "$copy/frontend/applets.def"
  done
  if ! build "$name" "$copy" 2>/dev/null; then
    printf '%-14s %9s %9s   (does not build: other applets call into them)\n' "$*" - -
    return 0
  fi
  exe=$(stripped "$name")
  printf '%-14s %9d %9d\n' "$*" $((full_file - $(wc -c <"$exe"))) $((full_loaded - $(loaded_bytes "$exe")))
}
for applet in $("$work/native/strovek" --list); do
  without "without-$applet" "$applet"
done
# Applets with one entry function between them, removed together.
sed -n 's/^APPLET(\([a-z0-9_]*\), *\([a-z0-9_]*\),.*/\2 \1/p' "$src/frontend/applets.def" |
  awk '{ names[$1] = names[$1] " " $2; count[$1]++ } END { for (f in names) if (count[f] > 1) print names[f] }' |
  while read -r -a group; do
    without "without-$(IFS=-; echo "${group[*]}")" "${group[@]}"
  done

echo
echo "native executable by source folder (bytes of the sections the link kept, no .bss)"
python3 bench/map_by_folder.py "$work/native/strovek.map" "$src"
