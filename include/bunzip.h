/* The bzip2 decoder: a stream (without its "BZ" signature, starting at "h"
 * and the block-size digit) decoded into the caller's buffer in pieces of any
 * size. The input is held in memory (the help texts) or read from a
 * descriptor (a .bz2 file: then the streams that follow the first one, each
 * with its signature, are decoded as one output). */
#pragma once

#include <setjmp.h>
#include <stdint.h>

/* Results of start_bunzip and read_bunzip; 0 is success. */
enum : int {
    BUNZIP_DONE = -1,       /* end of stream passed, or the last block failed its CRC */
    BUNZIP_NOT_BZIP = -2,   /* bad stream header or block magic */
    BUNZIP_INPUT_END = -3,  /* the input ended inside the stream */
    BUNZIP_READ_ERROR = -4, /* reading the input descriptor failed (errno set) */
    BUNZIP_DATA_ERROR = -5, /* inconsistent compressed data */
};

/* Huffman codes of bzip2 are 1 to 20 bits long over at most 258 symbols. */
inline constexpr int BUNZIP_MAX_CODE_BITS = 20;
inline constexpr int BUNZIP_MAX_SYMBOLS = 258;
inline constexpr int BUNZIP_MAX_GROUPS = 6;
inline constexpr int BUNZIP_MAX_SELECTORS = 32768;
/* Input is read from a descriptor in pieces of this size. */
inline constexpr int BUNZIP_IN_BUF_SIZE = 32768;

/* Decoding tables of one Huffman code. */
struct huff_group {
    /* limit[L - 1]: largest code of length L, left-aligned to max_len bits;
     * limit[max_len] is a sentinel above every code. */
    int limit[BUNZIP_MAX_CODE_BITS + 1];
    /* base[L - 1]: subtracted from a code of length L to index perm. */
    int base[BUNZIP_MAX_CODE_BITS];
    /* Symbols in order of code length, then of symbol number. */
    int perm[BUNZIP_MAX_SYMBOLS];
    int min_len;
    int max_len;
};

struct bunzip_state {
    int bit_count;       /* valid bits in bit_buffer */
    uint32_t bit_buffer; /* bytes enter at the low end, bits leave from the top */
    int in_len;
    int in_pos;
    const unsigned char *in_data; /* the caller's bytes, then in_buf */
    int in_fd;                    /* negative: the input is in_data alone */
    unsigned char *in_buf;        /* BUNZIP_IN_BUF_SIZE bytes read from in_fd, owned */
    int copies_left;     /* further copies of out_byte still due */
    int out_pos;         /* next block_buf entry to follow */
    int run_countdown;   /* bytes until a run-length byte is due */
    int block_left;      /* entries not yet followed; negative: the sticky result */
    int out_byte;
    uint32_t expected_crc; /* CRC stored for the block, then for the stream */
    uint32_t stream_crc;   /* combined CRC of the blocks finished so far */
    uint32_t block_crc;    /* running CRC of the current block's output */
    uint32_t *block_buf;   /* block_size entries, owned */
    int block_size;
    int next_stream_due;   /* a file's stream has ended: look for the next */
    jmp_buf recovery;      /* where bad data and early end of input leave to */
    uint32_t crc_table[256];
    unsigned char selectors[BUNZIP_MAX_SELECTORS];
    huff_group groups[BUNZIP_MAX_GROUPS];
};

/* Creates the state (stored in *state_out even on failure, for
 * dealloc_bunzip), reads the stream header and allocates the block buffer.
 * The input is the length bytes at data, which must stay in place, and then,
 * when in_fd is not negative, what in_fd yields (read with safe_read). With
 * in_fd, each stream's CRC is checked at its end and a further stream may
 * follow, signature first; anything else after a stream ends the input
 * unexamined. Returns 0 or a negative result. */
int start_bunzip(bunzip_state **state_out, int in_fd, const unsigned char *data, int length);

/* Writes up to out_len decoded bytes. Returns 0 when out_len bytes were
 * written; at the end of the stream the number of bytes of out_len left
 * unwritten; otherwise a negative result. Every negative result is sticky, and
 * after the end every later call returns BUNZIP_DONE; for a file, the call
 * after the end of each stream goes on with the next stream, if there is
 * one. A clean end has expected_crc == stream_crc (the stored and the
 * computed CRC of the last stream); a failed block or stream CRC leaves them
 * different. */
int read_bunzip(bunzip_state *state, char *out, int out_len);

/* Frees the block buffer and the state; a null state is ignored. */
void dealloc_bunzip(bunzip_state *state);

/* Decodes the bzip2 streams on src_fd, which stands just after the "BZ"
 * signature of the first, to dst_fd. Returns 0, or -1 after a diagnostic
 * ("corrupted data", "crc error", "unexpected end of file", "read error",
 * "write"); output written before a failure stays written. */
int unpack_bz2_stream(int src_fd, int dst_fd);
