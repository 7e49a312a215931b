/* The gzip member reader (RFC 1952): decodes every member of a gzip stream
 * from one descriptor to another, checking each member's CRC and length. */
#pragma once

#include <stdint.h>

/* ID1 and ID2, the first two bytes of every gzip member (RFC 1952 2.3.1). */
inline constexpr unsigned char GZIP_ID1 = 0x1f, GZIP_ID2 = 0x8b;

/* What an unpack step reports about its source. */
struct source_info {
    uint32_t mtime;    /* MTIME of the last member read, seconds since the epoch */
    const char *name;  /* given by the caller: the input's name, null for standard input */
    /* Filled by the gzip reader. */
    uint32_t members;            /* members read up to their trailer */
    uint64_t last_size;          /* the data of the last of them, as decoded (ISIZE is
                                    its size modulo 2^32) */
    uint32_t first_header_bytes; /* the first member's header, its signature included */
    uint64_t input_bytes;        /* the whole input, signature included, when it was read to its end */
    uint32_t last_crc;           /* the CRC32 of the last member read up to its trailer */
};

/* Results of unpack_gz_stream_with_info: member results add up, so a
 * decoding failure after a length mismatch gives GZ_STREAM_FAILED_TWICE.
 * GZ_STREAM_TRAILING_GARBAGE: every member was good, but other bytes than
 * zeros followed the last one. Callers mostly tell negative from zero. */
enum : int {
    GZ_STREAM_OK = 0,
    GZ_STREAM_FAILED = -1,
    GZ_STREAM_FAILED_TWICE = -2,
    GZ_STREAM_TRAILING_GARBAGE = -3,
};

/* What becomes of the bytes after the last member (those that do not begin
 * another member). */
enum class gz_rest : uint8_t {
    check,   /* zero bytes (padding) are ignored; any other byte makes the
                stream fail with "trailing garbage ignored" */
    copy,    /* written to dst_fd unchanged, up to the end of the input */
};

/* src_fd stands just after the signature bytes 1f 8b of the first member.
 * Writes the data of all members to dst_fd; stores each member's MTIME in
 * info when info is not null. The input is read to its end, which the bytes
 * after the last member (see gz_rest) reach. Every failure has been reported
 * on standard error before the return; output written before it stays
 * written. */
int unpack_gz_stream_with_info(int src_fd, int dst_fd, source_info *info, gz_rest rest = gz_rest::check);
