/* The raw deflate decoder (RFC 1951): its per-stream context, the Huffman
 * decode tables and the entry points the gzip member reader and the tests
 * use. */
#pragma once

#include "machine_word.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* With 64-bit registers the window is the output area of a larger buffer:
 * the last INFLATE_HISTORY_SIZE bytes written stand right before it (moved
 * down after each window is written out), so a match's source is always the
 * given distance back, and INFLATE_COPY_SLACK bytes after it take the
 * over-run of copies in whole 16-byte steps. The window is twice the
 * history, so the move costs half a byte per byte written. On 32-bit
 * targets, where moving the history costs more than it saves, the window is
 * circular: a match may reach back past its start to the previous window's
 * bytes at its end. */
inline constexpr bool INFLATE_LINEAR_WINDOW = MACHINE_WORD_BITS >= 64;
inline constexpr unsigned INFLATE_WINDOW_SIZE = INFLATE_LINEAR_WINDOW ? 65536 : 32768;
inline constexpr unsigned INFLATE_HISTORY_SIZE = INFLATE_LINEAR_WINDOW ? 32768 : 0;
inline constexpr unsigned INFLATE_COPY_SLACK = INFLATE_LINEAR_WINDOW ? 32 : 0;
/* Sizes of the decoder's fixed buffers. The input buffer keeps its first
 * INFLATE_IN_SLACK bytes free when it is refilled, so that whole bytes left
 * in the bit buffer at the end of the stream can always be put back. */
inline constexpr unsigned INFLATE_IN_BUF_SIZE = 16384;
inline constexpr unsigned INFLATE_IN_SLACK = 4;
/* First-level widths asked of the table builder for the codes of a dynamic
 * block; the tables it builds are never wider. */
inline constexpr unsigned INFLATE_DYNAMIC_LIT_BITS = 10;
/* The distance table one bit wider on 32-bit targets, where a subtable
 * lookup costs more (measured on MIPS32 with bench/mips_icount.sh). */
inline constexpr unsigned INFLATE_DYNAMIC_DIST_BITS = MACHINE_WORD_BITS < 64 ? 9 : 8;

/* The bit buffer is a machine word (machine_word.h): 64 bits where registers
 * are that wide, 32 bits on 32-bit targets. Either holds at least 24 valid
 * bits after a whole-word refill, enough for any one code (at most 16 bits of
 * tables). */
using bit_buffer_t = machine_word_t;

/* One entry of a Huffman decode table. op: 0-13 a length or distance code
 * with that many extra bits, 15 end of block, 16 literal, 17-32 a link to a
 * subtable indexed by op - 16 further bits, 99 an invalid code. All tables of
 * one build are one array, the first-level table first; a link's value is
 * the index of its subtable in that array. bits_used comes first, so that
 * in the entry read as a little-endian word it is the low byte: the count
 * a shift takes. */
struct alignas(4) decode_table_entry {   /* aligned: copied as one word */
    uint8_t bits_used;       /* bits this entry consumes (a link: its table's width) */
    uint8_t op;
    uint16_t value;          /* literal byte, base length or distance, or subtable index */
};
static_assert(sizeof(decode_table_entry) == 4);

/* With 64-bit registers a length or distance code and its extra bits are
 * taken in one step, so the entry of such a code (op 0 to 13) counts the
 * extra bits in bits_used too: they are the op bits above the code. */
inline constexpr bool DECODE_BITS_COUNT_EXTRA = MACHINE_WORD_BITS >= 64;
/* The bits of an entry's code alone, without extra bits still to read. */
constexpr unsigned entry_code_bits(decode_table_entry e)
{
    return e.bits_used - (DECODE_BITS_COUNT_EXTRA && e.op <= 13 ? e.op : 0u);
}

inline constexpr uint8_t DECODE_OP_END_OF_BLOCK = 15;
inline constexpr uint8_t DECODE_OP_LITERAL = 16;
inline constexpr uint8_t DECODE_OP_INVALID = 99;

/* Results of build_decode_table. */
enum : int {
    DECODE_TABLE_COMPLETE = 0,       /* also a single code of length 1 */
    DECODE_TABLE_INCOMPLETE = 1,     /* tables built and returned */
    DECODE_TABLE_UNUSABLE = 2,       /* over-subscribed or all lengths zero; no tables */
};

/* Why decoding was abandoned. The user sees one of two messages ("unexpected
 * end of file" for the first two, "corrupted data" for the rest); the reason
 * is kept so that each check can be told apart. */
enum class inflate_error : uint8_t {
    none,
    input_ended,                  /* the input ended inside the deflate data */
    read_failed,                  /* reading the input failed */
    bad_block_type,               /* BTYPE 3 */
    stored_length_mismatch,       /* NLEN is not the complement of LEN */
    too_many_literal_codes,       /* HLIT + 257 above 286 */
    too_many_distance_codes,      /* HDIST + 1 above 30 */
    code_length_code_unusable,    /* over-subscribed or all lengths zero */
    code_length_code_incomplete,
    bad_code_length_symbol,       /* the spare pattern of a one-code code-length code */
    code_length_repeat_overflow,  /* a repeat runs past the last length */
    missing_end_of_block,         /* symbol 256 has no code */
    literal_code_oversubscribed,
    literal_code_incomplete,
    distance_code_oversubscribed,
    distance_code_incomplete,
    bad_literal_length_symbol,    /* a pattern that is no literal/length code */
    bad_distance_symbol,          /* a pattern that is no distance code */
    distance_too_far,             /* a match reaching before the first byte */
};

inline constexpr int8_t BLOCK_KIND_STORED = -1;
inline constexpr int8_t BLOCK_KIND_CODED = -2;

/* One deflate stream being decoded. The gzip reader creates it zero-filled,
 * provides in_buf/in_pos/in_end and in_fd, and owns the input buffer; the
 * decoder owns everything else. */
struct inflate_context {
    uint64_t total_out;               /* bytes produced for the current member */
    uint32_t crc_register;            /* CRC-32 register, not inverted */
    int in_fd;
    unsigned window_fill;             /* bytes at the start of window ready to be written */
    unsigned char *window;            /* INFLATE_WINDOW_SIZE bytes, not cleared, after
                                         INFLATE_HISTORY_SIZE bytes of history */
    uint32_t *crc_table;
    bit_buffer_t bits;                /* next unread bit of the stream is bit 0; bits
                                         above bit_count are zero or copies of the
                                         input bits that follow */
    uint8_t bit_count;
    unsigned char *in_buf;            /* INFLATE_IN_BUF_SIZE bytes */
    unsigned in_pos;
    int in_end;
    uint64_t in_bytes_read;           /* read from in_fd into in_buf, by whoever reads */
    unsigned lit_mask, dist_mask;
    bit_buffer_t coded_bits;          /* working bit buffer of the running coded block */
    unsigned coded_bit_count;
    unsigned coded_pos;
    decode_table_entry *lit_table, *dist_table;
    unsigned lit_lookup_bits, dist_lookup_bits;
    unsigned copy_left;               /* bytes of the current match still to copy */
    unsigned copy_distance;
    uint8_t copy_pending;             /* a match copy resumes first */
    int8_t block_kind;
    uint8_t want_block_header;
    uint8_t final_block_seen;
    unsigned stored_left;
    bit_buffer_t stored_bits;         /* working bit buffer of the running stored block */
    unsigned stored_bit_count;
    unsigned stored_pos;
    const char *fail_message;
    inflate_error error;              /* why decoding was abandoned */
    jmp_buf unwind_point;
};

/* Decodes one raw deflate stream starting at in_buf[in_pos] (then reading
 * in_fd) into out_fd. Returns 0, or -1 after a diagnostic. On return
 * crc_register and total_out describe the data and in_pos stands on the
 * first byte after the deflate data. */
int inflate_to_fd(inflate_context *context, int in_fd, int out_fd);

/* Builds the decode tables of a canonical Huffman code of n lengths (n at most
 * 288, lengths at most 16). Symbols below simple_count are literals (below
 * 256) or the end of block (256); symbol s above is entry s - simple_count of
 * bases and extras. lookup_bits: the wanted first-level width on entry, the
 * width used on return. Result: DECODE_TABLE_*. */
int build_decode_table(const uint8_t *lengths, unsigned n, unsigned simple_count, const uint16_t *bases,
                       const uint8_t *extras, decode_table_entry **table_out, unsigned *lookup_bits);
/* A table of width 0 whose one entry is invalid: the distance code of a
 * block that has none. */
decode_table_entry *build_invalid_table();
/* The same tables for decoding a coded block: in the first-level table, a
 * length or distance code whose extra bits fit in the width is decoded with
 * them in one lookup (op 0, value the length or distance itself, the extra
 * bits counted in bits_used). */
int build_block_table(const uint8_t *lengths, unsigned n, unsigned simple_count, const uint16_t *bases,
                      const uint8_t *extras, decode_table_entry **table_out, unsigned *lookup_bits);
/* Frees the tables of one build (null is allowed). */
void free_decode_table(decode_table_entry *table);
void free_block_tables(inflate_context *context);

/* The bit buffer's width in bits. */
inline constexpr unsigned BIT_BUFFER_BITS = sizeof(bit_buffer_t) * 8;

/* A little-endian word of input at p (no alignment assumed), whatever the
 * byte order of the machine. */
inline bit_buffer_t load_input_word(const unsigned char *p)
{
    return load_le_word(p);
}

/* Internal steps, shared by the files of the decoder. */
bit_buffer_t need_bits(inflate_context *context, bit_buffer_t bit_buffer, unsigned &count, unsigned required);
void refill_input(inflate_context *context);
/* Records the reason and leaves through the unwind point. */
[[noreturn]] void abort_inflate(inflate_context *context, inflate_error reason);
void read_block_header(inflate_context *context);
void start_coded_block(inflate_context *context, unsigned lit_bits, unsigned dist_bits);
/* Both return 1 when the window became full (window_fill is the window's
 * size), 0 at the end of the block (window_fill is where it ended). */
int inflate_coded_block(inflate_context *context);
int inflate_stored_block(inflate_context *context);

/* RFC 1951 section 3.2.5: base values and extra bits of the length codes
 * 257-285 (then 286 and 287, which decode as invalid) and of the distance
 * codes 0-29; section 3.2.7: the order of the code-length code lengths. */
extern const uint16_t length_base[31];
extern const uint8_t length_extra[31];
extern const uint16_t distance_base[30];
extern const uint8_t distance_extra[30];
extern const uint8_t code_length_order[19];
extern const uint16_t bit_mask[17];
