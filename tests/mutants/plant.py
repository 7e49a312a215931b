#!/usr/bin/env python3
"""Planted faults: each is a small exact text change to the product that the
test suite must notice.

For every plant the script copies the working tree once into a scratch
directory (with its own build directory, so later plants rebuild only what
they touch), makes the change, builds, runs the whole native suite, puts the
file back, and reports whether a test failed ("caught") or not. A plant whose
text is no longer found is reported as "stale": the code has moved on and the
entry must be rewritten against it.

    tests/mutants/plant.py              every plant
    tests/mutants/plant.py NAME...      the plants named
    tests/mutants/plant.py --list       the names

Slow (one build and one suite run per plant): not part of the suite.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# name, what the fault is, and its changes: (file, text, replacement).
PLANTS = [
    # The deflate encoder.
    ("match-distance-limit", "the chain search reaches one byte farther than 32 KiB - 262",
     [("codecs/deflate_match.cpp",
       "const unsigned limit = scan_pos > DEFLATE_MAX_DIST ? scan_pos - DEFLATE_MAX_DIST - 1 : 0;",
       "const unsigned limit = scan_pos > DEFLATE_MAX_DIST + 1 ? scan_pos - DEFLATE_MAX_DIST - 2 : 0;")]),
    ("match-distance-chain-link", "a chain link to the limit itself is followed",
     [("codecs/deflate_match.cpp",
       "if (back >= candidate - limit)",
       "if (back > candidate - limit)")]),
    ("block-tie-fixed-dynamic", "equal fixed and dynamic costs choose the dynamic block",
     [("codecs/deflate_blocks.cpp",
       "uint32_t best = fixed_bytes <= dyn_bytes ? fixed_bytes : dyn_bytes;",
       "uint32_t best = fixed_bytes < dyn_bytes ? fixed_bytes : dyn_bytes;"),
      ("codecs/deflate_blocks.cpp",
       "} else if (fixed_bytes == best) {",
       "} else if (fixed_bytes < dyn_bytes) {")]),
    ("block-tie-stored", "a stored block that costs as much as the coded one is not chosen",
     [("codecs/deflate_blocks.cpp",
       "if (bytes && stored_len + 4 <= best && stored_len <= DEFLATE_MAX_STORED) {",
       "if (bytes && stored_len + 4 < best && stored_len <= DEFLATE_MAX_STORED) {")]),
    ("hclen-cost", "the code-length code lengths are counted one short",
     [("codecs/deflate_blocks.cpp",
       "s.dyn_bits += 3 * (max_index + 1) + 5 + 5 + 4;",
       "s.dyn_bits += 3 * max_index + 5 + 5 + 4;")]),
    ("heap-depth-tie", "equal frequencies no longer prefer the shallower subtree",
     [("codecs/deflate_trees.cpp",
       "(tree[a].freq == tree[b].freq && depth[a] <= depth[b])",
       "(tree[a].freq == tree[b].freq && depth[a] >= depth[b])")]),

    # Commands and the archive engine.
    # The member writer empties its buffer both when a member fails and when
    # the next one starts; either alone keeps a failed member's bytes out of
    # the next output, so only taking out both is a fault.
    ("gzip-failed-member-buffer", "a failed member's buffered output goes out with the next operand's",
     [("codecs/gzip_writer.cpp",
       "    s.out_len = 0;\n    s.input_size = 0;",
       "    s.input_size = 0;"),
      ("codecs/gzip_writer.cpp",
       "        s.out_len = 0;\n        return -1;",
       "        return -1;")]),
    ("codec-output-close", "a failed close of the output is not noticed",
     [("commands/codec_loop.cpp",
       "        xclose(1);",
       "        close(1);")]),
    ("extract-close", "a failed close of an extracted file is not noticed",
     [("archive/extract.cpp",
       "    // Some file systems report a failed write only here.\n    xclose(fd);",
       "    // Some file systems report a failed write only here.\n    close(fd);")]),
    ("tar-create-sigchld", "an ignored SIGCHLD is kept for the compressor of tar -czf",
     [("commands/gzip_compressor.cpp",
       "    signal(SIGCHLD, SIG_DFL);",
       "")]),
    ("walk-path-max-longer", "a path of PATH_MAX bytes is walked",
     [("lib/recursive_action.cpp",
       "if (strlen(path) >= PATH_MAX) {",
       "if (strlen(path) > PATH_MAX) {")]),
    ("walk-path-max-shorter", "a path of PATH_MAX - 1 bytes is refused",
     [("lib/recursive_action.cpp",
       "if (strlen(path) >= PATH_MAX) {",
       "if (strlen(path) >= PATH_MAX - 1) {")]),
    ("hard-link-target-prefix", "a hard link's target keeps its unsafe prefix",
     [("archive/extract.cpp",
       "normalised_copy(target_buffer, strip_unsafe_prefix(member->link_to))",
       "normalised_copy(target_buffer, member->link_to)")]),
    ("makedev-major-high", "a major number loses its bits 8-11 when read",
     [("lib/makedev.cpp",
       "((major & 0xfffull) << 8)",
       "((major & 0xffull) << 8)")]),
    ("makedev-minor-high", "a minor number loses its bits above 7 when read",
     [("lib/makedev.cpp",
       "(static_cast<uint64_t>(minor & ~0xffu) << 12)",
       "0")]),
    ("device-major-high", "a stored major number loses its bits 8-11",
     [("commands/tar_create.cpp",
       "return static_cast<uint32_t>(((device >> 8) & 0xfff) |",
       "return static_cast<uint32_t>(((device >> 8) & 0xff) |")]),
    ("device-minor-high", "a stored minor number loses its bits above 7",
     [("commands/tar_create.cpp",
       "return static_cast<uint32_t>((device & 0xff) | ((device >> 12) & ~0xffull));",
       "return static_cast<uint32_t>(device & 0xff);")]),
    ("exclude-leading-dir", "an exclusion pattern naming a directory no longer excludes names below it",
     [("lib/pattern_match.cpp",
       "if ((end == length || name[end] == '/') && wildcard_match(pattern, name + start, end - start))",
       "if (end == length && wildcard_match(pattern, name + start, end - start))")]),
    ("exclude-leading-slashes", "one leading '/' of an exclude pattern is dropped instead of all",
     [("lib/pattern_match.cpp",
       "    while (*pattern == '/')\n        pattern++;\n    size_t length",
       "    if (*pattern == '/')\n        pattern++;\n    size_t length")]),
    ("exclude-trailing-runs", "an exclude pattern matches only from the first component",
     [("lib/pattern_match.cpp",
       "        start = static_cast<size_t>(slash - name) + 1;",
       "        break;")]),
    ("operand-leading-components", "a member operand no longer selects the members below it",
     [("archive/name_selection.cpp",
       "(!selection->whole_names || length == whole)",
       "length == whole")]),
    ("directory-per-name-extract", "listing and extraction stay in the first name's -C directory",
     [("commands/tar.cpp",
       "        archive_finish(handle);\n        select_enter_directory(names, directory);",
       "        archive_finish(handle);")]),
    ("directory-switch-links", "links held back are made at the end in the last -C directory",
     [("commands/tar.cpp",
       "        archive_finish(handle);\n        select_enter_directory(names, directory);",
       "        select_enter_directory(names, directory);")]),
    ("list-empty-lines", "an empty -T line is a name",
     [("commands/tar_name_lists.cpp", "        if (!line[0]) {", "        if (false) {")]),
    ("list-directory-lines", "a -C line of a -T list is a name",
     [("commands/tar_name_lists.cpp", "    if (line[0] != '-' || line[1] != 'C')", "    if (true)")]),
    ("strip-dot-components", "--strip-components no longer counts '.' components",
     [("archive/member_path.cpp", "    if (has_parent_component(copy))", "    if (has_parent_component(copy) || true)")]),
    ("mtime-zone-sign", "a zone west of UTC is taken as east of it",
     [("commands/tar_date.cpp", "    *offset = sign * (hours * 3600 + minutes * 60);",
       "    *offset = sign * sign * (hours * 3600 + minutes * 60);")]),
    ("create-no-recursion", "--no-recursion still stores what directories hold",
     [("commands/tar_create.cpp", "(options.no_recursion ? 0u : unsigned{WALK_RECURSE})", "unsigned{WALK_RECURSE}")]),
    ("skip-read-error-read-ahead", "a read error while skipping through the read-ahead ends the data like its end",
     [("lib/read_ahead.cpp",
       "        if (got < 0)\n            return -1;\n        if (got == 0)\n            break;",
       "        if (got <= 0)\n            break;")]),
    ("skip-read-error-copy", "a read error while skipping by reading ends the data like its end",
     [("lib/copy_fd.cpp",
       "        if (got == 0)\n            break;\n        if (got < 0) {",
       "        if (got <= 0)\n            break;\n        if (got < 0) {")]),
]


def run(cmd, cwd, log):
    log.write(f"$ {' '.join(cmd)}\n")
    log.flush()
    return subprocess.run(cmd, cwd=cwd, stdout=log, stderr=subprocess.STDOUT).returncode


def copy_tree(source, scratch):
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=source, check=True, capture_output=True).stdout.decode().split("\0")
    for name in filter(None, files):
        src = os.path.join(source, name)
        if not os.path.isfile(src):
            continue  # deleted in the working tree
        dst = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)


def main():
    parser = argparse.ArgumentParser(description="Plants faults and runs the suite on each.")
    parser.add_argument("names", nargs="*", help="plants to run (default: all)")
    parser.add_argument("--list", action="store_true", help="print the plants and end")
    parser.add_argument("--jobs", default="8", help="parallel builds and tests (default 8)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    if args.list:
        for name, what, _ in PLANTS:
            print(f"{name}: {what}")
        return 0
    known = {name for name, _, _ in PLANTS}
    unknown = [n for n in args.names if n not in known]
    if unknown:
        sys.exit(f"unknown plants: {', '.join(unknown)}")
    chosen = [p for p in PLANTS if not args.names or p[0] in args.names]

    source = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True,
                            cwd=os.path.dirname(os.path.abspath(__file__))).stdout.decode().strip()
    scratch = tempfile.mkdtemp(prefix="strovek-plants-")
    # Some tests run the executable as another user.
    os.chmod(scratch, 0o755)
    tree = os.path.join(scratch, "src")
    build = os.path.join(scratch, "build")
    log_path = os.path.join(scratch, "log")
    copy_tree(source, tree)
    results = []
    with open(log_path, "w") as log:
        if run(["cmake", "-S", tree, "-B", build, "-G", "Ninja"], tree, log) != 0 or \
                run(["cmake", "--build", build, "-j", args.jobs], tree, log) != 0 or \
                run(["ctest", "--test-dir", build, "-j", args.jobs], tree, log) != 0:
            sys.exit(f"the unchanged tree does not build or pass: see {log_path}")
        for name, what, changes in chosen:
            originals = {}
            stale = False
            for path, old, new in changes:
                full = os.path.join(tree, path)
                text = originals.get(full)
                if text is None:
                    with open(full) as f:
                        text = originals[full] = f.read()
                current = open(full).read()
                if current.count(old) != 1:
                    stale = True
                    break
                with open(full, "w") as f:
                    f.write(current.replace(old, new))
            if stale:
                verdict = "stale"
            else:
                log.write(f"\n=== {name}\n")
                if run(["cmake", "--build", build, "-j", args.jobs], tree, log) != 0:
                    verdict = "caught (build)"
                elif run(["ctest", "--test-dir", build, "-j", args.jobs, "--output-on-failure"], tree, log) != 0:
                    failed_log = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
                    failed = [line.strip().split(":", 1)[-1] for line in open(failed_log) if line.strip()]
                    verdict = "caught by " + ", ".join(failed)
                else:
                    verdict = "NOT CAUGHT"
            for full, text in originals.items():
                with open(full, "w") as f:
                    f.write(text)
            results.append((name, verdict))
            print(f"{name:32} {verdict}", flush=True)
    missed = [n for n, v in results if v in ("NOT CAUGHT", "stale")]
    print(f"{len(results) - len(missed)} of {len(results)} caught; log in {log_path}")
    if not args.keep and not missed:
        shutil.rmtree(scratch)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
