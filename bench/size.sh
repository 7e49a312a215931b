#!/bin/bash
# Size figures: the stripped size of each build of the executable, what each
# applet costs, and where the bytes of the native and the board's build are.
#
# Builds (the executable only, release flags) under WORK_DIR:
#   native        the host's g++ and C library, dynamically linked
#   mips-musl     cmake/mipsel-musl.cmake: the board's build
#   mips-static   cmake/mipsel-linux-gnu.cmake
#   mips-dynamic  the same with -DSTROVEK_STATIC=OFF
#   musl-static   cmake/musl.cmake
# A build whose compiler is not installed is reported and skipped. Then, for
# every applet, the native build and the board's are made once more without
# it (-DSTROVEK_APPLETS=the others); the difference is what the applet alone
# costs (code that two applets share, such as the inflate decoder of tar -z
# and gunzip, counts for neither). Both the stripped file size and the loaded
# bytes (text + data of size(1)) are shown: the file grows in steps of the
# segment alignment, the loaded bytes do not. Applets that share one entry
# function (gunzip and zcat) are also removed together. Last, the bytes of
# the native and the board's executable by source folder, and the largest
# objects of the board's link (the C library's among them), from their link
# maps (bench/map_by_folder.py; the native build once more without
# link-time optimisation, which mixes the folders' code).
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
  case $name in native | mips-musl) args+=("-DSTROVEK_LINK_MAP=$work/$name/strovek.map") ;; esac
  build "$name" "$src" "${args[@]}"
  row "$(stripped "$name")" "$name"
done
for peer in gzip tar chown; do
  path=$(command -v "$peer") || continue
  row "$path" "Debian $peer"
done

# What each applet costs, in the native build and the board's.
all_applets=$(sed -n 's/^APPLET(\([a-z0-9_]*\),.*/\1/p' "$src/frontend/applets.def")
# without NAME APPLET...: the native build and the board's without those
# applets; prints what they add to each.
without() {
  local name=$1 applet keep=() line base exe
  shift
  for applet in $all_applets; do
    [[ " $* " == *" $applet "* ]] || keep+=("$applet")
  done
  line=$(printf '%-14s' "$*")
  for base in native mips-musl; do
    [ -f "$work/$base/strovek" ] || { line+=$(printf ' %9s %9s' - -); continue; }
    read -r -a args <<<"$(base_args "$base")"
    if ! build "$name-$base" "$src" "${args[@]}" "-DSTROVEK_APPLETS=$(IFS=';'; echo "${keep[*]}")" 2>/dev/null; then
      line+=$(printf ' %9s %9s' fails fails)
      continue
    fi
    exe=$(stripped "$name-$base")
    full=$work/$base/strovek.stripped
    line+=$(printf ' %9d %9d' $(($(wc -c <"$full") - $(wc -c <"$exe"))) $(($(loaded_bytes "$full") - $(loaded_bytes "$exe"))))
  done
  echo "$line"
}
base_args() {
  case $1 in
    native) echo "" ;;
    mips-musl) echo "-DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-musl.cmake" ;;
  esac
}
echo
printf '%-14s %19s %19s   (stripped)\n' "" "native" "board (mips-musl)"
printf '%-14s %9s %9s %9s %9s\n' applet "adds file" "adds load" "adds file" "adds load"
for applet in $all_applets; do
  without "without-$applet" "$applet"
done
# Applets with one entry function between them, removed together.
sed -n 's/^APPLET(\([a-z0-9_]*\), *\([a-z0-9_]*\),.*/\2 \1/p' "$src/frontend/applets.def" |
  awk '{ names[$1] = names[$1] " " $2; count[$1]++ } END { for (f in names) if (count[f] > 1) print names[f] }' |
  while read -r -a group; do
    without "without-$(IFS=-; echo "${group[*]}")" "${group[@]}"
  done

# Link-time optimisation mixes the folders' code (the native build's), so
# the native executable is also made without it for this table.
if [ -f "$work/native/strovek" ] && grep -q '^STROVEK_LTO:BOOL=ON' "$work/native/CMakeCache.txt"; then
  build native-no-lto "$src" -DSTROVEK_LTO=OFF "-DSTROVEK_LINK_MAP=$work/native-no-lto/strovek.map"
  row "$(stripped native-no-lto)" native-no-lto
fi
for base in native native-no-lto mips-musl; do
  [ -f "$work/$base/strovek.map" ] || continue
  echo
  echo "$base executable by source folder (bytes of the sections the link kept, no .bss)"
  python3 bench/map_by_folder.py "$work/$base/strovek.map" "$src"
done
if [ -f "$work/mips-musl/strovek.map" ]; then
  echo
  echo "the board's build: the 40 largest objects of the link"
  python3 bench/map_by_folder.py --objects 40 "$work/mips-musl/strovek.map" "$src"
fi
