/* The gzip member writer (RFC 1952) over the deflate encoder: the unpack
 * step that the gzip command hands to the compression file loop. */
#pragma once

#include "gzip_reader.h"

/* Allocates, zero-filled and once per process, the compressor state and its
 * buffers, points ptr_to_globals at it and fills global_crc32_table; every
 * call sets the compression level of the members that follow: 1 to 9, or 0
 * for none asked (the search of 9). */
void alloc_compressor_state(int level = 0);

/* The MTIME of a member for the input on fd: its modification time when it
 * is a regular file whose time fits the field, else 0 ("no time"). */
uint32_t gzip_input_time(int fd);

/* Compresses all of descriptor 0 into one gzip member on descriptor 1 whose
 * header records mtime and, when stored_name is not null, that name (FNAME:
 * its bytes as they are, zero-terminated). Sets info->first_header_bytes to
 * the length of the header written and leaves info->mtime at 0. Returns 0,
 * or -1 when the input could not be read (after a diagnostic); a failed
 * write ends the process. */
int gzip_pack_member(source_info *info, uint32_t mtime, const char *stored_name);
/* The same with the input's time (gzip_input_time) and no name. */
int gzip_pack(source_info *info);
