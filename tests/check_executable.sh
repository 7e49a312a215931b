#!/bin/sh
# The executable may need no shared library but the C library; prints its
# stripped size.
exe=$1
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "shared libraries needed: ${needed:-none}"
for lib in $needed; do
  case $lib in
    libc.so.*) ;;
    *) echo "FAIL: $exe needs $lib"; exit 1 ;;
  esac
done
tmp=$(mktemp) || exit 1
"${STRIP:-strip}" -o "$tmp" "$exe" || { rm -f "$tmp"; exit 1; }
echo "stripped size: $(wc -c < "$tmp") bytes"
rm -f "$tmp"
