/* The gzip member reader (RFC 1952): decodes every member of a gzip stream
 * from one descriptor to another, checking each member's CRC and length. */
#pragma once

#include <stdint.h>

/* What an unpack step reports about its source. */
struct source_info {
    uint32_t mtime;    /* MTIME of the last member read, seconds since the epoch */
};

/* Results of unpack_gz_stream_with_info: member results add up, so a
 * decoding failure after a length mismatch gives GZ_STREAM_FAILED_TWICE.
 * Callers only tell negative from zero. */
enum : int {
    GZ_STREAM_OK = 0,
    GZ_STREAM_FAILED = -1,
    GZ_STREAM_FAILED_TWICE = -2,
};

/* src_fd stands just after the signature bytes 1f 8b of the first member.
 * Writes the data of all members to dst_fd; stores each member's MTIME in
 * info when info is not null. Every failure has been reported on standard
 * error before the return; output written before it stays written. The
 * input is read ahead, up to a buffer's worth past the end of the stream. */
int unpack_gz_stream_with_info(int src_fd, int dst_fd, source_info *info);
