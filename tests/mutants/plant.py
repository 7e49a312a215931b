#!/usr/bin/env python3
"""Planted faults: each is a small exact text change to the product that the
test suite must notice.

The script copies the working tree once into a scratch directory, with a
build directory for each word size a plant names: "native" (the host's own,
64 bits on x86-64) and "32-bit" (the same build with
-DSTROVEK_MACHINE_WORD_BITS=32, so that the codecs take their 32-bit paths)
and "board-routines" (our own formatter and the CRC-32's wide tables, which
the board uses and the native release build leaves out).
For every plant it makes the change, and in each of the plant's builds
builds and runs the whole suite, then puts the file back. Verdicts:

    caught by TESTS     a test failed (or timed out, see --test-timeout)
    caught (time limit) the suite did not end within --plant-timeout
    NOT CAUGHT          the suite passed
    NOT CAUGHT (build)  the plant does not build: it tests nothing, so it
                        counts as missed and must be rewritten
    stale               its text is no longer found: the code has moved on
                        and the entry must be rewritten against it

Later plants rebuild only what they touch.

    tests/mutants/plant.py              every plant
    tests/mutants/plant.py NAME...      the plants named
    tests/mutants/plant.py --list       the names
    tests/mutants/plant.py --texts      no build: the plants whose text is not
                                        found exactly once (stale or ambiguous)

Slow (one build and one suite run per plant and build): not part of the suite.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

# The builds a plant can run in, with their cmake options.
NATIVE = "native"
WORD32 = "32-bit"
# The board's own routines on the host: our formatter in place of the C
# library's and the CRC-32's wide tables, which the native release build
# leaves out.
BOARD_ROUTINES = "board-routines"
BUILDS = {NATIVE: [], WORD32: ["-DSTROVEK_MACHINE_WORD_BITS=32"],
          BOARD_ROUTINES: ["-DSTROVEK_OWN_FORMATTER=ON", "-DSTROVEK_CRC_WIDE_TABLES=ON"]}
BOTH = (NATIVE, WORD32)

# name, what the fault is, its changes: (file, text, replacement), and
# optionally the builds to run it in (default: native only). A plant in code
# that only one word size compiles names that build alone.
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
       "return freq << 8 | depth;",
       "return freq << 8 | (depth ^ 0xff);"),
      ("codecs/deflate_trees.cpp",
       "const unsigned dn = s.node_keys[n] & 0xff, dm = s.node_keys[m] & 0xff;",
       "const unsigned dn = (s.node_keys[n] & 0xff) ^ 0xff, dm = (s.node_keys[m] & 0xff) ^ 0xff;")]),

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
       "if (t > 0 && (t == length || name[t] == '/') && now[count]) {",
       "if (t > 0 && t == length && now[count]) {")]),
    ("exclude-leading-slashes", "one leading '/' of an exclude pattern is dropped instead of all",
     [("lib/pattern_match.cpp",
       "    while (*pattern == '/')\n        pattern++;\n    size_t length",
       "    if (*pattern == '/')\n        pattern++;\n    size_t length")]),
    ("exclude-trailing-runs", "an exclude pattern matches only from the first component",
     [("lib/pattern_match.cpp",
       "        if (t == 0 || name[t - 1] == '/') {",
       "        if (t == 0) {")]),
    ("operand-leading-components", "a member operand no longer selects the members below it",
     [("archive/name_selection.cpp",
       "(!selection->whole_names || length == whole)",
       "length == whole")]),
    ("directory-per-name-extract", "listing and extraction stay in the first name's -C directory",
     [("commands/tar.cpp",
       "    select_enter_directory(names, directory);\n    return 0;",
       "    (void)directory;\n    return 0;")]),
    ("directory-switch-links", "links held back are made at the end in the last -C directory",
     [("archive/deferred_links.cpp",
       "        enter_record_directory(handle, link->directory);\n",
       "")]),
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

    # The deflate decoder's fast loop, on both word sizes.
    ("inflate-reach-check", "the fast loop lets a match reach before the stream's first byte",
     [("codecs/inflate_coded_block.cpp",
       "if (reaches_back && (INFLATE_LINEAR_WINDOW || first_window))",
       "if (reaches_back && (INFLATE_LINEAR_WINDOW || first_window) && distance > 32768)")], BOTH),
    ("inflate-careful-reach-check", "the careful loop lets a match reach 1 to 4 bytes before the stream's first byte",
     [("codecs/inflate_coded_block.cpp",
       "if (distance > pos && c->total_out == 0)",
       "if (distance > pos + 4 && c->total_out == 0)")], BOTH),
    ("inflate-refill-before-distance", "a distance code is read with 14 bits buffered (32-bit loop)",
     [("codecs/inflate_coded_block.cpp",
       "if (count < MAX_CODE_LOOKAHEAD)",
       "if (count < MAX_CODE_LOOKAHEAD - 2)")], (WORD32,)),
    ("inflate-refill-before-extra", "extra bits are read with two bits fewer buffered than they need (32-bit loop)",
     [("codecs/inflate_coded_block.cpp",
       "if (count < op(e))",
       "if (count + 2 < op(e))")], (WORD32,)),
    ("inflate-extra-bits-mask", "extra bits are taken through a mask of the wrong width (32-bit loop)",
     [("codecs/inflate_coded_block.cpp",
       "const unsigned up = (0u - op(e)) & 31;",
       "const unsigned up = (0u - op(e)) & 15;")], (WORD32,)),
    ("inflate-window-room", "the fast loop's rounds may fill the window to its end",
     [("codecs/inflate_coded_block.cpp",
       "constexpr unsigned OUTPUT_ROOM = LITERALS + 1;",
       "constexpr unsigned OUTPUT_ROOM = LITERALS;")], BOTH),
    ("inflate-hand-over", "a match running up to 8 bytes past the fast loop's room stays in the fast loop",
     [("codecs/inflate_coded_block.cpp",
       "const bool to_window_end = static_cast<ptrdiff_t>(length) > out_limit - out;",
       "const bool to_window_end = static_cast<ptrdiff_t>(length) > out_limit - out + 8;")], BOTH),
    ("inflate-wide-copy-step", "matches at distances 8 to 15 are copied in 16-byte steps (linear window)",
     [("codecs/inflate_coded_block.cpp",
       "if (distance >= 16) {",
       "if (distance >= 8) {")], (NATIVE,)),
    ("inflate-wrapped-short-copy", "a 17-byte part of a wrapped match goes to the 1-to-16-byte copy (circular window)",
     [("codecs/inflate_coded_block.cpp",
       "if (first >= 3 && first <= 16) {",
       "if (first >= 3 && first <= 17) {")], (WORD32,)),

    # Faults that once slipped through, where the code stands now.
    ("tar-extract-first-C-only", "on extraction without names only the first -C is entered",
     [("commands/tar.cpp",
       "return names.name_count ? names.names[0].directory : names.directory_count;",
       "return names.name_count ? names.names[0].directory : names.directory_count != 0;")]),
    ("exclude-one-leading-slash", "one leading '/' is taken from an exclusion pattern instead of all",
     [("lib/pattern_match.cpp",
       "    while (*pattern == '/')\n        pattern++;",
       "    if (*pattern == '/')\n        pattern++;")]),
    ("codec-mode-umask", "the output gets the input's mode whatever the umask",
     [("commands/codec_loop.cpp",
       "    xrenumber_fd(fd, 1);\n    files.write_base",
       "    fchmod(fd, files.input.st_mode & 0777);\n    xrenumber_fd(fd, 1);\n    files.write_base")]),
    ("codec-group-fallback", "no group-only change after a refused change of owner",
     [("commands/codec_loop.cpp",
       "    if (fchown(1, input.st_uid, input.st_gid) != 0)\n        fchown(1, static_cast<uid_t>(-1), input.st_gid);",
       "    (void)!fchown(1, input.st_uid, input.st_gid);")]),
    ("zcat-f-first-write", "a failed write of zcat -f's first bytes is not noticed",
     [("commands/gunzip.cpp",
       "full_write(1, magic, got) != got",
       "full_write(1, magic, got) < -1")]),
    ("bzip2-block-digit-0", "a bzip2 block size digit '0' is accepted",
     [("archive/compressed_input.cpp",
       "bytes[3] >= '1'",
       "bytes[3] >= '0'")]),
    ("pax-shortest-record", "the shortest record length is one byte shorter",
     [("archive/pax_header.cpp",
       "if (record_length < digits + 4)",
       "if (record_length < digits + 3)")]),

    # The compression file loop and its partial output.
    ("codec-stat-by-name", "the input is judged by a look at its name, not by the descriptor opened",
     [("commands/codec_loop.cpp",
       "fstat(fd, &files.input) != 0",
       "fstatat(files.dir_fd, files.base, &files.input, AT_SYMLINK_NOFOLLOW) != 0")]),
    ("codec-follows-links", "a pass that makes a file follows a symbolic link without -f",
     [("commands/codec_loop.cpp",
       "(options.force ? 0 : O_NOFOLLOW)",
       "0")]),
    ("codec-setgid-kept", "a set-group-ID input is worked on",
     [("commands/codec_loop.cpp",
       "if (st.st_mode & S_ISGID)",
       "if (st.st_mode & S_ISGID & S_ISUID)")]),
    ("codec-links-off-by-one", "an input with one other link is worked on without -f",
     [("commands/codec_loop.cpp",
       "st.st_nlink > 1 && !options.force",
       "st.st_nlink > 2 && !options.force")]),
    ("codec-output-not-exclusive", "the output is opened through whatever stands at its name",
     [("commands/codec_loop.cpp",
       "O_WRONLY | O_CREAT | O_EXCL, files.input.st_mode",
       "O_WRONLY | O_CREAT | O_TRUNC, files.input.st_mode")]),
    ("codec-keep-ignored", "-k no longer keeps the input",
     [("commands/codec_loop.cpp",
       "if (failed || options.keep)",
       "if (failed || options.to_stdout)")]),
    ("codec-failed-output-kept", "the output of a failed pass is left behind",
     [("commands/codec_loop.cpp",
       "if (failed && unlinkat(files.dir_fd, files.write_base, 0) != 0)",
       "if (false)")]),
    ("codec-stdin-after-named", "a \"-\" after a named operand reads the last file's descriptor",
     [("commands/codec_loop.cpp",
       "                move_or_close(saved.in, 0);",
       "")]),
    ("signal-keeps-partial-output", "the signal handler no longer removes the partial output",
     [("commands/partial_output.cpp",
       "    remove_partial_output();\n    raise(signal_number);",
       "    raise(signal_number);")]),
    ("signal-ignored-is-caught", "a signal the parent ignored is caught all the same",
     [("commands/partial_output.cpp",
       "&& old.sa_handler != SIG_IGN",
       "")]),
    ("signal-not-reset", "the handler stays installed, so raise() enters it again",
     [("commands/partial_output.cpp",
       "SA_RESETHAND | SA_NODEFER",
       "SA_NODEFER")]),

    # gzip and gunzip options.
    ("gzip-level-group-gap", "-1 leaves an earlier -9 set, so that of -9 -1 the higher counts",
     [("commands/codec_command_line.cpp",
       "n-N:N-n:1-23456789:",
       "n-N:N-n:1-2345678:")]),
    ("gzip-name-whole-path", "-N stores the operand's directory part too",
     [("commands/gzip.cpp",
       "return *last ? last : nullptr;",
       "return *last ? name : nullptr;")]),
    ("gzip-name-header-length", "the header's length leaves the stored name out",
     [("codecs/gzip_writer.cpp",
       "at = *at ? at + 1 : nullptr, header_bytes++)",
       "at = *at ? at + 1 : nullptr)")]),
    ("gzip-no-name-ignored", "-n is read from the wrong letter",
     [("include/codec_loop.h",
       "no_name = option_bit(letters, 'n'),",
       "no_name = option_bit(letters, 'q'),")]),
    ("zcat-f-plain-to-file", "gunzip -f takes a plain input as it is even when it makes a file",
     [("commands/gunzip.cpp",
       "options.force && (!info->name || options.to_stdout || options.test)",
       "options.force")]),

    # The gzip member header.
    ("gz-reserved-flag", "FLG bit 0x20 is ignored",
     [("codecs/gzip_reader.cpp",
       "GZIP_FLG_RESERVED = 0xe0;",
       "GZIP_FLG_RESERVED = 0xc0;")]),
    ("gz-hcrc-without-signature", "the header CRC leaves out the signature",
     [("codecs/gzip_reader.cpp",
       "header_input in{c, c->in_pos, SIGNATURE_CRC};",
       "header_input in{c, c->in_pos, 0xffffffffu};")]),
    ("gz-extra-length-low-byte", "an extra field's length loses its high byte",
     [("codecs/gzip_reader.cpp",
       "unsigned extra_length = c->in_buf[c->in_pos] | c->in_buf[c->in_pos + 1] << 8;",
       "unsigned extra_length = c->in_buf[c->in_pos];")]),
    ("gz-comment-not-skipped", "a member's comment is not skipped",
     [("codecs/gzip_reader.cpp",
       "string_flags[] = {GZIP_FNAME, GZIP_FCOMMENT};",
       "string_flags[] = {GZIP_FNAME};")]),
    ("gz-method-below-8", "a compression method below 8 is taken for deflate",
     [("codecs/gzip_reader.cpp",
       "if (method != GZIP_CM_DEFLATE)",
       "if (method > GZIP_CM_DEFLATE)")]),

    # Extraction: modes, deferred directories, symbolic links.
    ("extract-dir-umask", "a directory made without -p keeps bits the umask takes away",
     [("archive/extract.cpp",
       "defer_directory(handle, name, mode & 0777 & ~creation_mask(), 0777);",
       "defer_directory(handle, name, mode & 0777 & ~(creation_mask() & 0700), 0777);")]),
    ("extract-file-setid-kept", "a file made without -p keeps its set-ID bits",
     [("archive/extract.cpp",
       "        return mode & 0700;\n    return mode & 0777;",
       "        return mode & 0700;\n    return mode & 07777;")]),
    ("extract-p-ignored", "-p does not give an ordinary user the stored modes",
     [("commands/tar.cpp",
       "        handle->extract_flags &= ~EXTRACT_NO_CHMOD;",
       "        handle->extract_flags &= ~EXTRACT_NO_CHOWN;")]),
    ("extract-nonroot-exact-modes", "an ordinary user's extraction sets the stored modes",
     [("commands/tar.cpp",
       "    if (getuid() != 0)\n        handle->extract_flags |= EXTRACT_NO_CHMOD;",
       "")]),
    ("extract-keep-old-ignored", "-k replaces existing files",
     [("commands/tar.cpp",
       "        handle->extract_flags &= ~EXTRACT_REPLACE_OLD;",
       "")]),
    ("deferred-dirs-shallow-first", "a directory's attributes come before those of the directories in it",
     [("archive/deferred_directories.cpp",
       "for (unsigned depth = most_components - 1; depth > 0; depth--) {",
       "for (unsigned depth = 1; depth < most_components; depth++) {")]),
    ("deferred-dirs-mode-mask", "a directory's kept set-ID bits are cleared",
     [("archive/deferred_directories.cpp",
       "fchmod(fd, (st.st_mode & 07777 & ~record->mode_mask) | record->mode);",
       "fchmod(fd, record->mode);")]),
    ("deferred-dirs-before-links", "directory times are set before the links in them are made",
     [("archive/deferred_links.cpp",
       "    disarm_fatal_completion();\n    // Archive order",
       "    disarm_fatal_completion();\n    apply_deferred_directories(handle);\n    // Archive order")]),
    ("symlink-group-from-uid", "a link's group is set from the member's owner",
     [("archive/deferred_links.cpp",
       "link->gid = same_as ? same_as->gid : member->gid;",
       "link->gid = same_as ? same_as->gid : member->uid;")]),
    ("symlink-owner-through-link", "the owner change opens the link's target",
     [("archive/extract.cpp",
       "int fd = openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);",
       "int fd = openat(dir_fd, name, O_PATH | O_CLOEXEC);")]),
    ("symlink-placeholder-unchecked", "a link replaces any empty file at its name, not only its placeholder",
     [("archive/deferred_links.cpp",
       "st.st_ino != link->placeholder_inode || st.st_dev != link->placeholder_device)\n        return;",
       "false)\n        return;")]),
    ("directory-switch-attributes", "directory attributes held back are set at the end in the last -C directory",
     [("archive/deferred_directories.cpp",
       "            enter_record_directory(handle, record->directory);\n",
       "")]),

    # The walker.
    ("walk-top-links-at-depth", "links in an operand directory are followed as the operand's is",
     [("lib/recursive_action.cpp",
       "return depth == 0 && (flags & WALK_FOLLOW_TOP_LINKS);",
       "return depth <= 1 && (flags & WALK_FOLLOW_TOP_LINKS);")]),
    ("walk-identity-unchecked", "a directory opened is not checked to be the one examined",
     [("lib/recursive_action.cpp",
       "if (fstat(fd, &opened) != 0 || !same_file(opened, expected)) {",
       "if (fstat(fd, &opened) != 0 || (!same_file(opened, expected) && !S_ISDIR(opened.st_mode))) {")]),
    ("walk-dot-dot-prefix", "names that begin with \"..\" are left out",
     [("lib/recursive_action.cpp",
       "(name[1] == '.' && !name[2])",
       "name[1] == '.'")]),
    ("walk-holder-kept-open", "the directory above stays open while the walk is below it",
     [("lib/recursive_action.cpp",
       "        close(dir_fd);\n        dir_fd = lost_fd;",
       "")]),
    ("walk-skip-verdict", "a directory whose callback says skip is entered all the same",
     [("lib/recursive_action.cpp",
       "        if (verdict == 2)\n            return 1;",
       "")]),

    # tar's names and patterns.
    ("member-pattern-slash-count", "a member pattern with n '/'s is cut at the member name's n-th '/'",
     [("lib/pattern_match.cpp",
       "name_slashes++ == pattern_slashes",
       "++name_slashes == pattern_slashes")]),
    ("pattern-caret-complement", "\"[^...]\" is not a complement",
     [("lib/pattern_match.cpp",
       "    bool complement = *at == '!' || *at == '^';",
       "    bool complement = *at == '!';")]),
    ("pattern-range-end", "a range leaves out its last character",
     [("lib/pattern_match.cpp",
       "if (low <= c && c <= high)",
       "if (low <= c && c < high)")]),
    ("pattern-escape", "a backslash does not quote the next character",
     [("lib/pattern_match.cpp",
       "    if (*p == '\\\\' && p[1])\n        p++;\n    *next",
       "    *next")]),
    ("select-literal-directory", "a literal name no longer selects the members below it",
     [("archive/name_selection.cpp",
       "if ((c == '/' || c == '\\0') && length > 0 &&",
       "if (c == '\\0' && length > 0 &&")]),
    ("select-literal-prefix", "a literal name selects a member its start is equal to",
     [("archive/name_selection.cpp",
       "strncmp(entry.name, name, length) == 0 && entry.name[length] == '\\0'",
       "strncmp(entry.name, name, length) == 0")]),
    ("select-last-name-wins", "a member selected by two names is extracted in the later one's directory",
     [("archive/name_selection.cpp",
       "if (*first < 0 || index < *first)",
       "if (*first < 0 || index > *first)")]),
    ("select-excluded-missing", "a name that is also excluded is reported missing",
     [("archive/name_selection.cpp",
       "if (!entry.found && !select_excludes(selection, entry.name))",
       "if (!entry.found)")]),
    ("select-back-relative", "going back to an earlier -C starts from the current directory",
     [("archive/name_selection.cpp",
       "        while (from > 0 && selection->directories[from - 1][0] != '/')\n            from--;\n",
       "")]),
    ("names-list-C-joined", "a \"-CDIR\" line of a -T list is a name",
     [("commands/tar_name_lists.cpp",
       "if (line[0] != '-' || line[1] != 'C')",
       "if (line[0] != '-' || line[1] != 'C' || (line[2] && line[2] != ' '))")]),
    ("names-C-order", "a second -C is placed at the first one's word",
     [("commands/tar_name_lists.cpp",
       "            directory_at.placed = false;",
       "")]),
    ("names-null-ignored", "--null lists are read by lines",
     [("commands/tar_name_lists.cpp",
       "char terminator = null_separated ? '\\0' : '\\n';",
       "char terminator = '\\n';")]),
    ("names-root-slash-cut", "a name \"/\" loses its only '/'",
     [("commands/tar_name_lists.cpp",
       "if (slash && slash != name)",
       "if (slash)")]),

    # chown's options.
    ("chown-dereference-keeps-h", "--dereference after -h does not undo it",
     [("commands/chown.cpp",
       ":h-d:d-h:",
       ":h-d:")]),
    ("chown-reference-link", "--reference takes a link's own owner",
     [("commands/chown.cpp",
       "if (stat(options.reference, &st) != 0)",
       "if (lstat(options.reference, &st) != 0)")]),
    ("chown-from-group-ignored", "--from's group is not looked at",
     [("commands/chown.cpp",
       "matches(job.from.uid, now->st_uid) && matches(job.from.gid, now->st_gid)",
       "matches(job.from.uid, now->st_uid)")]),
    ("chown-h-ignored", "-h still changes what a link points to",
     [("commands/chown.cpp",
       "options.dereference = !(mask & OPT_LINKS_SELF);",
       "options.dereference = true;")]),
    ("chown-changes-all", "-c reports entries that did not change",
     [("commands/chown.cpp",
       "(options.report == report_level::changes && outcome == chown_outcome::changed)",
       "options.report == report_level::changes")]),
    ("chown-P-does-not-undo", "a later -P does not undo -H or -L",
     [("commands/chown.cpp",
       "\"H-LP:L-HP:P-HL:h-d",
       "\"H-LP:L-HP:h-d")]),

    # Our formatter and number parsing.
    ("format-zero-with-minus", "\"%-05d\" pads with zeros",
     [("lib/format.cpp",
       "if (s.zero && !s.left && s.precision < 0) {",
       "if (s.zero && s.precision < 0) {")]),
    ("format-precision-string", "\"%.3s\" takes four bytes",
     [("lib/format.cpp",
       "length < static_cast<uint32_t>(s.precision)) && text[length]",
       "length <= static_cast<uint32_t>(s.precision)) && text[length]")]),
    ("format-zero-precision", "\"%.0u\" of 0 shows a digit",
     [("lib/format.cpp",
       "(count == 0 && s.precision != 0)",
       "count == 0")]),
    ("format-end-past-buffer", "a text that fills the buffer gets its NUL one byte past it",
     [("lib/format.cpp",
       "buf[out.length < size ? out.length : size - 1] = '\\0';",
       "buf[out.length <= size ? out.length : size - 1] = '\\0';")]),
    ("format-line-of-256", "a line of exactly 256 bytes is written from the cut buffer",
     [("lib/format.cpp",
       "if (length >= sizeof line)",
       "if (length > sizeof line)")], (BOARD_ROUTINES,)),
    ("format-negative-star-width", "a negative '*' width does not pad on the right",
     [("lib/format.cpp",
       "        out->left = true;\n        width = -width;",
       "        width = -width;")]),
    ("parse-u64-max", "UINT64_MAX itself is an overflow",
     [("lib/parse_number.cpp",
       "(value == limit && digit > last_digit)",
       "(value == limit && digit >= last_digit)")]),
    ("parse-32-bit-wrap", "2^32 is taken as 0",
     [("lib/parse_number.cpp",
       "if (value > UINT32_MAX) {",
       "if (value > UINT32_MAX + 1ull) {")]),
    ("parse-strict-trailing-letter", "a number followed by a letter is a number and a separator",
     [("lib/parse_number.cpp",
       "if (is_ascii_alnum(*end) || errno) {",
       "if (errno) {")]),
    ("parse-range-upper", "the upper bound of a range is refused",
     [("lib/parse_number.cpp",
       "if (value < lower || value > upper)",
       "if (value < lower || value >= upper)")]),

    # The deflate levels.
    ("level-xfl-default", "no level writes XFL 0",
     [("codecs/gzip_writer.cpp",
       "level == 0 || level == 9 ? GZIP_XFL_MAX",
       "level == 9 ? GZIP_XFL_MAX")]),
    ("level-block-overfull", "a block of the levels takes two symbols more than the buffer holds",
     [("include/deflate.h",
       "return count == block_symbols;",
       "return count == block_symbols + 2;"),
      ("codecs/deflate_blocks.cpp",
       "return count == s.level.block_symbols;",
       "return count == s.level.block_symbols + 2u;")]),
    ("level-row-shifted", "-N searches as level N - 1 does",
     [("codecs/gzip_writer.cpp",
       "    set_deflate_level(*s, level);",
       "    set_deflate_level(*s, level > 1 ? level - 1 : level);")]),

    # CRC-32.
    ("crc-wide-straddle", "the eight-byte step's middle field takes the high word one bit off",
     [("codecs/crc32.cpp",
       "        straddling |= high << 6;",
       "        straddling |= high << 7;")], (BOARD_ROUTINES,)),
    ("crc-fold-short", "folding starts at 48 bytes, below its four accumulators' 64",
     [("codecs/crc32.cpp",
       "constexpr size_t MIN_FOLD_LENGTH = 256;",
       "constexpr size_t MIN_FOLD_LENGTH = 48;")]),
    ("crc-fold-16-factor", "the 16-byte fold moves both halves by the same distance",
     [("codecs/crc32.cpp",
       "static_cast<long long>(fold_factor(128 + 64))",
       "static_cast<long long>(fold_factor(128))")]),
    ("crc-wide-tail", "the eight-byte steps leave one 32-byte round too many to the slices",
     [("codecs/crc32.cpp",
       "const uint32_t *const end = words + (length / 32) * 8;",
       "const uint32_t *const end = words + (length / 32 - 1) * 8;")], (BOARD_ROUTINES,)),
]


def run(cmd, cwd, log, timeout=None):
    """Runs cmd with its output in the log; returns its exit status, or None
    when it took longer than timeout seconds (it is then ended, with every
    process it started)."""
    log.write(f"$ {' '.join(cmd)}\n")
    log.flush()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        log.write(f"(ended after {timeout} s)\n")
        return None


def plant_builds(plant):
    return plant[3] if len(plant) > 3 else (NATIVE,)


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


def check_texts(chosen):
    """Each change in turn on the plant's files as the earlier ones leave
    them, in the tree as it stands; 0 when every text is found exactly once."""
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    faulty = 0
    for plant in chosen:
        name, _, changes = plant[:3]
        texts = {}
        for path, old, new in changes:
            if path not in texts:
                with open(os.path.join(top, path)) as f:
                    texts[path] = f.read()
            found = texts[path].count(old)
            if found != 1:
                print(f"{name:32} {path}: found {found} times")
                faulty += 1
                break
            texts[path] = texts[path].replace(old, new)
    print(f"{len(chosen) - faulty} of {len(chosen)} plants' texts found exactly once")
    return 1 if faulty else 0


def main():
    parser = argparse.ArgumentParser(description="Plants faults and runs the suite on each.")
    parser.add_argument("names", nargs="*", help="plants to run (default: all)")
    parser.add_argument("--list", action="store_true", help="print the plants and end")
    parser.add_argument("--jobs", default="8", help="parallel builds and tests (default 8)")
    parser.add_argument("--plant-timeout", type=int, default=900,
                        help="seconds one plant's build or suite run may take in one build (default 900)")
    parser.add_argument("--test-timeout", type=int, default=300,
                        help="seconds one test may take (default 300); a test that takes longer fails")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("--texts", action="store_true",
                        help="only check that every change's text is found exactly once, and end")
    args = parser.parse_args()

    if args.list:
        for plant in PLANTS:
            print(f"{plant[0]}: {plant[1]} [{', '.join(plant_builds(plant))}]")
        return 0
    known = {plant[0] for plant in PLANTS}
    unknown = [n for n in args.names if n not in known]
    if unknown:
        sys.exit(f"unknown plants: {', '.join(unknown)}")
    chosen = [p for p in PLANTS if not args.names or p[0] in args.names]
    if args.texts:
        return check_texts(chosen)
    needed = [b for b in BUILDS if any(b in plant_builds(p) for p in chosen)]

    source = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True,
                            cwd=os.path.dirname(os.path.abspath(__file__))).stdout.decode().strip()
    scratch = tempfile.mkdtemp(prefix="strovek-plants-")
    # Some tests run the executable as another user.
    os.chmod(scratch, 0o755)
    tree = os.path.join(scratch, "src")
    log_path = os.path.join(scratch, "log")
    builds = {b: os.path.join(scratch, "build-" + b) for b in needed}
    copy_tree(source, tree)
    ctest = ["ctest", "-j", args.jobs, "--timeout", str(args.test_timeout), "--output-on-failure"]
    results = []
    with open(log_path, "w") as log:
        for name, build in builds.items():
            if run(["cmake", "-S", tree, "-B", build, "-G", "Ninja"] + BUILDS[name], tree, log) != 0 or \
                    run(["cmake", "--build", build, "-j", args.jobs], tree, log) != 0 or \
                    run(ctest + ["--test-dir", build], tree, log) != 0:
                sys.exit(f"the unchanged tree does not build or pass in the {name} build: see {log_path}")
        for plant in chosen:
            name, what, changes = plant[:3]
            originals = {}
            stale = False
            for path, old, new in changes:
                full = os.path.join(tree, path)
                if full not in originals:
                    with open(full) as f:
                        originals[full] = f.read()
                with open(full) as f:
                    current = f.read()
                if current.count(old) != 1:
                    stale = True
                    break
                with open(full, "w") as f:
                    f.write(current.replace(old, new))
            for build_name in plant_builds(plant):
                build = builds[build_name]
                if stale:
                    verdict = "stale"
                else:
                    log.write(f"\n=== {name} ({build_name})\n")
                    built = run(["cmake", "--build", build, "-j", args.jobs], tree, log, args.plant_timeout)
                    status = run(ctest + ["--test-dir", build], tree, log, args.plant_timeout) if built == 0 else 0
                    if built != 0:
                        verdict = "NOT CAUGHT (build)"
                    elif status is None:
                        verdict = "caught (time limit)"
                    elif status != 0:
                        failed_log = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
                        failed = [line.strip().split(":", 1)[-1] for line in open(failed_log) if line.strip()]
                        verdict = "caught by " + ", ".join(failed)
                    else:
                        verdict = "NOT CAUGHT"
                results.append((name, build_name, verdict))
                print(f"{name:32} {build_name:7} {verdict}", flush=True)
            for full, text in originals.items():
                with open(full, "w") as f:
                    f.write(text)
    missed = [r for r in results if not r[2].startswith("caught")]
    print(f"{len(results) - len(missed)} of {len(results)} caught; log in {log_path}")
    if not args.keep and not missed:
        shutil.rmtree(scratch)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
