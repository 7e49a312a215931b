#!/bin/sh
# Installs the build into a temporary root (DESTDIR, a prefix, --strip) and
# starts every applet that the installed executable lists through its
# installed link: each link must be relative, point at strovek, and select
# its applet (the usage line of "NAME --help" names it).
# usage: install_test.sh BUILD_DIR [EMULATOR [ARGS...]]
set -u
build=$1
shift
root=$(mktemp -d) || exit 1
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /opt/strovek --strip >"$root/log" 2>&1 ||
  { cat "$root/log"; fail "cmake --install"; }
bin=$root/opt/strovek/bin
[ -f "$bin/strovek" ] && [ -x "$bin/strovek" ] || fail "no executable $bin/strovek"

applets=$("$@" "$bin/strovek" --list) || fail "strovek --list"
[ -n "$applets" ] || fail "strovek --list printed no applet"
for name in $applets; do
  [ -L "$bin/$name" ] || fail "no link $bin/$name"
  target=$(readlink "$bin/$name")
  [ "$target" = strovek ] || fail "$name points at '$target', not at strovek"
  # The usage exit ends with status 1 and the usage on standard error.
  "$@" "$bin/$name" --help >"$root/out" 2>"$root/err"
  status=$?
  [ $status -eq 1 ] || fail "$name --help ended with $status"
  [ -s "$root/out" ] && fail "$name --help wrote to standard output"
  grep -q "^Usage: $name " "$root/err" || { cat "$root/err"; fail "$name did not run as $name"; }
  echo "$name: ok"
done
# Nothing else was installed: the executable and one link per applet.
expected=$(printf '%s\n' strovek $applets | sort)
installed=$(ls "$bin" | sort)
[ "$installed" = "$expected" ] || fail "installed: $installed"
