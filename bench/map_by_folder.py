#!/usr/bin/env python3
"""Bytes of an executable by source folder, from the GNU ld link map.

Counts the input sections the link kept (the memory map part of the map, so
sections dropped by --gc-sections are not counted), without .bss and the
non-loaded notes and comments. An object file is given to the folder that
holds its source; everything else (linker-made tables, start files, C
library, libgcc) is one row.

With --objects N, the N largest objects instead, each with its folder or
its archive (the C library's members show which of its parts are linked, and
the symbol of ours that brought each in is in the map's first section).
The objects of a link-time optimised link hold code of several folders and
make a row of their own.

usage: bench/map_by_folder.py [--objects N] LINK_MAP SOURCE_DIR
"""
import os
import re
import sys
from collections import Counter

FOLDERS = ("frontend", "lib", "archive", "codecs", "commands")
OTHER = "linker tables, start files, C library, libgcc"
# The objects that link-time optimisation makes hold code of every folder.
LTO = "link-time optimised code of several folders"


def main():
    args = sys.argv[1:]
    objects = 0
    if args[:1] == ["--objects"]:
        objects = int(args[1])
        args = args[2:]
    map_path, src = args[0], args[1]
    folder_of = {}
    for folder in FOLDERS:
        for name in os.listdir(os.path.join(src, folder)):
            folder_of[name + ".o"] = folder + "/"

    sizes = Counter()
    by_object = Counter()
    pending = None          # a section name whose numbers are on the next line
    in_memory_map = False
    with open(map_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            # An input section: " .text.name 0xADDR 0xSIZE FILE", or a long
            # name alone on its line and the numbers on the next one.
            m = re.match(r"^ (\.\S+)$", line)
            if m:
                pending = m.group(1)
                continue
            m = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m:
                section, size, origin = m.group(1), int(m.group(3), 16), m.group(4)
            else:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
                if not m or pending is None:
                    pending = None
                    continue
                section, size, origin = pending, int(m.group(2), 16), m.group(3)
            pending = None
            if size == 0 or section.startswith((".bss", ".tbss", ".comment", ".note", ".debug")):
                continue
            member = re.search(r"\(([^)]+)\)$", origin)
            base = os.path.basename(member.group(1) if member else origin)
            if re.search(r"\.ltrans\d*\.ltrans\.o$", base):
                folder_of[base] = LTO
            sizes[folder_of.get(base, OTHER)] += size
            archive = os.path.basename(origin.split("(")[0]) if member else ""
            by_object[folder_of.get(base, archive + ":" if archive else "") + base] += size

    if objects:
        for name, size in by_object.most_common(objects):
            print(f"{name:48} {size:9d}")
        return

    for name, size in sorted(sizes.items(), key=lambda item: -item[1]):
        print(f"{name:48} {size:9d}")
    print(f"{'total':48} {sum(sizes.values()):9d}")


if __name__ == "__main__":
    main()
