/* The gzip member writer (RFC 1952) over the deflate encoder: the unpack
 * step that the gzip command hands to the compression file loop. */
#pragma once

#include "gzip_reader.h"

/* Allocates, zero-filled and once per process, the compressor state and its
 * buffers, points ptr_to_globals at it and fills global_crc32_table; every
 * call sets the compression level of the members that follow: 1 to 9, or 0
 * for none asked (the search of 9). */
void alloc_compressor_state(int level = 0);

/* Compresses all of descriptor 0 into one gzip member on descriptor 1. Its
 * MTIME is the input's modification time when the input is a regular file
 * whose time fits the field, else 0 ("no time"). Leaves info->mtime at 0.
 * Returns 0, or -1 when the input could not be read (after a diagnostic); a
 * failed write ends the process. */
int gzip_pack(source_info *info);
/* The same with the given MTIME. */
int gzip_pack_with_time(uint32_t mtime);
