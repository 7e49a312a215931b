/* The deflate encoder (RFC 1951) behind the gzip member writer: its one state
 * record, the match finder's and the block coder's entry points, and the bit
 * and byte output that the writer shares. */
#pragma once

#include "machine_word.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Match finder parameters. The distances kept in the window reach 32768
 * bytes back; the buffer holds two windows so that one read can fill half of
 * it. A search needs 262 bytes ahead (the longest match, the shortest one and
 * one more for the lazy step), so matches reach 32768 - 262 bytes back, no
 * farther. */
inline constexpr unsigned DEFLATE_WINDOW_SIZE = 32768;
inline constexpr unsigned DEFLATE_WINDOW_BUFFER = 2 * DEFLATE_WINDOW_SIZE;
inline constexpr unsigned DEFLATE_MIN_MATCH = 3;
inline constexpr unsigned DEFLATE_MAX_MATCH = 258;
inline constexpr unsigned DEFLATE_LOOKAHEAD = DEFLATE_MAX_MATCH + DEFLATE_MIN_MATCH + 1;
inline constexpr unsigned DEFLATE_MAX_DIST = DEFLATE_WINDOW_SIZE - DEFLATE_LOOKAHEAD;
/* The chains link positions with the same hash of their first four bytes
 * (DEFLATE_HASH_BITS bits); a table of the last position of each hash of
 * three bytes (DEFLATE_TRIPLE_BITS bits) serves the 3-byte matches, which
 * are kept only when near. */
inline constexpr unsigned DEFLATE_HASH_BITS = 15;
inline constexpr unsigned DEFLATE_HASH_SIZE = 1u << DEFLATE_HASH_BITS;
inline constexpr unsigned DEFLATE_TRIPLE_BITS = 13;
inline constexpr unsigned DEFLATE_TRIPLE_SIZE = 1u << DEFLATE_TRIPLE_BITS;
/* chain_links (one entry per position of the window buffer), hash_heads
 * and triple_heads: one array. */
inline constexpr unsigned DEFLATE_LINK_ENTRIES = DEFLATE_WINDOW_BUFFER + DEFLATE_HASH_SIZE + DEFLATE_TRIPLE_SIZE;
/* The effort of a search, one row per compression level. A search examines
 * at most chain_budget candidates of its chain, and a quarter as many for
 * each doubling of the previous position's match from good_length bytes on;
 * it ends at a match of nice_length bytes. A position after a match of
 * lazy_length bytes is not searched at all (3: every match is taken at once,
 * greedy). A 3-byte match farther back than far_three is dropped (0: no
 * 3-byte matches). A block also ends after a chunk of symbols whose kinds
 * differ from the block's by more than split_threshold / 256 (0: only the
 * estimate of record_symbol ends it). A block holds at most block_symbols
 * symbols. A row with buckets set searches compress_input_fast's two-way
 * buckets instead of chains, and only its block_symbols applies. With
 * weigh_distances, a longer match found one position later replaces the
 * one before it only when its length pays for its distance
 * (longer_match_pays); with two_ahead, a match that the next position does
 * not better is also tried against the position after that. */
struct deflate_level {
    uint16_t chain_budget;
    uint16_t good_length;
    uint16_t lazy_length;
    uint16_t nice_length;
    uint16_t far_three;
    uint16_t split_threshold;
    uint16_t block_symbols;
    uint16_t buckets;
    uint8_t weigh_distances;
    uint8_t two_ahead;
};
/* Level 0 stands for no level asked: the search below, one step lazy and
 * with distances unweighed, the block ends of the estimate alone and at most
 * DEFLATE_BLOCK_SYMBOLS symbols a block, so that its output stays what it
 * was before the levels. */
inline constexpr int DEFLATE_LEVELS = 10;
extern const deflate_level deflate_levels[DEFLATE_LEVELS];
/* The search of no level asked: between gzip's -6 and -9; on four-byte
 * chains its 1024 candidates find matches about as good as gzip -9's 4096
 * three-byte ones. */
inline constexpr unsigned DEFLATE_CHAIN_BUDGET = 1024;
inline constexpr unsigned DEFLATE_GOOD_LENGTH = 8;
inline constexpr unsigned DEFLATE_NICE_LENGTH = 258;
inline constexpr unsigned DEFLATE_LAZY_LENGTH = 258;
inline constexpr unsigned DEFLATE_FAR_THREE = 4096;
/* Bytes after the window buffer that a search or a hash insertion may read:
 * the hashes look up to three bytes past the last input byte, and a
 * word-wide comparison reads up to a word past the last byte it counts. */
inline constexpr unsigned DEFLATE_WINDOW_SLACK = 16;

/* Block ends: every DEFLATE_SPLIT_CHUNK symbols, the kinds of symbols of
 * the last chunk (literals by their top three bits, short and long matches)
 * are compared with those of the block before it. */
inline constexpr unsigned DEFLATE_SYMBOL_KINDS = 10;
inline constexpr unsigned DEFLATE_SPLIT_CHUNK = 512;

/* Block coder sizes. */
inline constexpr unsigned DEFLATE_SYMBOL_BUFFER = 16384; /* lit_buf entries and dist_buf entries */
/* A match in dist_buf: its index in lit_buf above its distance - 1. */
inline constexpr unsigned DEFLATE_MATCH_DISTANCE_BITS = 15;
inline constexpr uint32_t DEFLATE_MATCH_DISTANCE_MASK = (1u << DEFLATE_MATCH_DISTANCE_BITS) - 1;
static_assert(DEFLATE_WINDOW_SIZE == 1u << DEFLATE_MATCH_DISTANCE_BITS &&
              DEFLATE_SYMBOL_BUFFER <= 1u << (32 - DEFLATE_MATCH_DISTANCE_BITS));
/* The symbols of a block, end of block aside: at most this many without a
 * level (as before the levels), and at most DEFLATE_SYMBOL_BUFFER - 1 at
 * any level. */
inline constexpr unsigned DEFLATE_BLOCK_SYMBOLS = 8191;
inline constexpr unsigned DEFLATE_OUT_BUFFER = 32768;
inline constexpr unsigned DEFLATE_LITERAL_CODES = 286;   /* 256 literals, end of block, 29 lengths */
inline constexpr unsigned DEFLATE_DIST_CODES = 30;
inline constexpr unsigned DEFLATE_CL_CODES = 19;
inline constexpr unsigned DEFLATE_MAX_BITS = 15;
inline constexpr unsigned DEFLATE_MAX_CL_BITS = 7;
inline constexpr unsigned DEFLATE_END_OF_BLOCK = 256;
inline constexpr unsigned DEFLATE_HEAP_SIZE = 2 * DEFLATE_LITERAL_CODES + 1;
/* The LEN field of a stored block (RFC 1951 3.2.4) has 16 bits. */
inline constexpr unsigned DEFLATE_MAX_STORED = 65535;

/* A tree node. Before codes are assigned, freq is the symbol's frequency and
 * dad its parent node; afterwards freq holds the bit-reversed code and dad
 * the code length. */
struct tree_node {
    uint16_t freq;
    uint16_t dad;
};

struct tree_info {
    tree_node *nodes;
    const tree_node *fixed_nodes;        /* for the fixed-code estimate, or null */
    const uint8_t *extra_bits;
    int extra_base;                      /* first symbol with an entry in extra_bits */
    int leaf_count;
    int max_bits;
    int top_code;                        /* largest symbol with a code, set while building */
};

/* The bit accumulator is a machine word; it is written out half a word at a
 * time, so a value of up to 16 bits always fits above the bits it holds. */
using deflate_bits_t = machine_word_t;
inline constexpr unsigned DEFLATE_BITS_HALF = sizeof(deflate_bits_t) * 4;

struct compressor_state {
    /* Match finder. Positions are offsets into window_bytes. */
    deflate_level level;
    uint16_t chain_budget_after[DEFLATE_MAX_MATCH + 1];  /* the level's budget after a match of each length */
    uint8_t header_xfl;                  /* the gzip header's XFL for the level */
    unsigned char *window_bytes;         /* DEFLATE_WINDOW_BUFFER + DEFLATE_WINDOW_SLACK bytes */
    uint16_t *chain_links;               /* for position p: the previous position with the same four-byte
                                            hash, or 0 (position 0 is never a candidate); the links move with
                                            the window */
    uint16_t *hash_heads;                /* DEFLATE_HASH_SIZE entries: the last position of each four-byte
                                            hash; 0 is an empty entry */
    uint16_t *triple_heads;              /* DEFLATE_TRIPLE_SIZE entries: the last position of each
                                            three-byte hash; 0 is an empty entry */
    uint16_t bucket_tag;                 /* XORed with the window positions in level 1's buckets */
    uint32_t scan_pos;
    uint32_t bytes_ahead;
    uint32_t match_pos;
    uint32_t prior_length;
    int32_t block_origin;                /* negative once the window slid past the block's start */
    uint8_t input_done;
    uint8_t input_failed;
    uint32_t input_crc;
    uint32_t input_size;                 /* modulo 2^32, as ISIZE */

    /* Block coder: the symbols of the current block. */
    uint8_t *lit_buf;                    /* literal byte, or match length - 3 */
    uint32_t *dist_buf;                  /* per match: its index in lit_buf << 15 | its distance - 1 */
    int sym_count;
    int dist_count;
    uint32_t block_kinds[DEFLATE_SYMBOL_KINDS];   /* symbols of each kind in the block before the last chunk */
    uint32_t chunk_kinds[DEFLATE_SYMBOL_KINDS];   /* and in the last chunk */

    tree_node lit_tree[DEFLATE_HEAP_SIZE];
    tree_node dist_tree[2 * DEFLATE_DIST_CODES + 1];
    tree_node cl_tree[2 * DEFLATE_CL_CODES + 1];
    tree_node fixed_lit_tree[288];
    tree_node fixed_dist_tree[DEFLATE_DIST_CODES];
    tree_info lit_info, dist_info, cl_info;

    uint16_t heap_nodes[DEFLATE_HEAP_SIZE];
    int heap_size;
    int heap_top;
    uint32_t node_keys[DEFLATE_HEAP_SIZE];   /* per node: frequency << 8 | depth of its subtree (8 bits) */
    uint16_t len_counts[DEFLATE_MAX_BITS + 1];

    uint8_t len_code_of[256];
    int len_base[29];
    uint8_t dist_code_of[512];
    int dist_base[30];

    uint32_t dyn_bits;
    uint32_t fixed_bits;

    /* Bit writer and output. */
    deflate_bits_t bit_acc;
    unsigned bit_fill;
    uint8_t *out_buf;                    /* DEFLATE_OUT_BUFFER bytes */
    unsigned out_len;
};

/* The state of the process's compressor: set once, by alloc_compressor_state
 * (gzip_writer.h), and read by gzip_pack alone. Every routine below is handed
 * the state it reads and changes as its first parameter. */
extern compressor_state *ptr_to_globals;

/* Match finder. */
/* Sets the search of level (0-9) for the members that follow. */
void set_deflate_level(compressor_state &s, int level);
void start_match_finder(compressor_state &s);
void compress_input(compressor_state &s);
/* compress_input of the rows with buckets. */
void compress_input_fast(compressor_state &s);
int read_input(compressor_state &s, unsigned char *buffer, unsigned size);
void refill_window(compressor_state &s);

/* Block coder. */
void prepare_code_tables(compressor_state &s);
void reset_block(compressor_state &s);
void close_block(compressor_state &s, const unsigned char *bytes, uint32_t stored_len, int last);
void build_huffman_tree(compressor_state &s, tree_info *info);
/* Counts into the frequencies of s.cl_tree. */
void count_length_runs(compressor_state &s, tree_node *tree, int top);

/* The code lengths of tree[0..top] (kept in dad) in the run-length code of
 * RFC 1951 3.2.7: emit(symbol, extra_value, extra_bits) for each code-length
 * symbol in order, a length 0..15 or a repeat code 16, 17 or 18 with its
 * extra bits. The counting pass and the writing pass walk with this one
 * routine, so the lengths written are the ones counted. tree[top + 1].dad
 * must stop every run at top (count_length_runs sets it). */
template <typename Emit>
inline void for_each_length_run(const tree_node *tree, int top, Emit emit)
{
    int prev_len = -1;
    int next_len = tree[0].dad;
    int count = 0;
    int max_count = 7, min_count = 4;
    if (next_len == 0) {
        max_count = 138;
        min_count = 3;
    }
    for (int n = 0; n <= top; n++) {
        int cur_len = next_len;
        next_len = tree[n + 1].dad;
        if (++count < max_count && cur_len == next_len)
            continue;
        if (count < min_count) {
            do
                emit(cur_len, 0, 0);
            while (--count != 0);
        } else if (cur_len != 0) {
            if (cur_len != prev_len) {
                emit(cur_len, 0, 0);
                count--;
            }
            emit(16, count - 3, 2);
        } else if (count <= 10) {
            emit(17, count - 3, 3);
        } else {
            emit(18, count - 11, 7);
        }
        count = 0;
        prev_len = cur_len;
        if (next_len == 0) {
            max_count = 138;
            min_count = 3;
        } else if (cur_len == next_len) {
            max_count = 6;
            min_count = 3;
        } else {
            max_count = 7;
            min_count = 4;
        }
    }
}
void assign_codes(tree_node *tree, int top, const uint16_t *len_counts);
unsigned reverse_bits(unsigned value, unsigned n);

/* The hashes of the bytes at p, multiplicative, of the four bytes as a
 * little-endian word (load_le32, so that the output does not depend on the
 * byte order): of all four for the chains, of the first three for the
 * triples. */
inline unsigned quad_hash(uint32_t le_word)
{
    return (le_word * 2654435761u) >> (32 - DEFLATE_HASH_BITS);
}

inline unsigned triple_hash(uint32_t le_word)
{
    return ((le_word << 8) * 2654435761u) >> (32 - DEFLATE_TRIPLE_BITS);
}

/* Distance code of a distance minus 1 (0-32767). On 64-bit targets without
 * a branch: whether a distance is below 257 is as good as random, and on
 * x86-64 a branch on it missed often enough to cost more than the few
 * instructions of the select. The 32-bit targets (MIPS32, in order) take
 * the branch, which is fewer instructions. */
inline unsigned dist_code(const compressor_state &s, unsigned v)
{
    if constexpr (!MACHINE_WORD_IS_64_BITS)
        return v < 256 ? s.dist_code_of[v] : s.dist_code_of[256 + (v >> 7)];
    const unsigned far = v >= 256;
    return s.dist_code_of[(v >> (7 * far)) + (far << 8)];
}

/* The tests of record_symbol after each chunk of DEFLATE_SPLIT_CHUNK
 * symbols (count of them in the block, dist_count matches): whether the
 * kinds of symbols changed, at the levels that ask for it, and every 4096
 * symbols whether the block compresses well enough to end early. */
int check_block_end(compressor_state &s, unsigned count, unsigned dist_count);

/* Records a literal (distance 0) or a match of length value + 3; returns 1
 * when the current block should be closed now. Inline: it runs once a
 * symbol, and its rare tests are check_block_end. */
inline int record_symbol(compressor_state &s, unsigned distance, unsigned value)
{
    // The fields are read into locals first: every 8- and 16-bit store
    // below could be changing them, as far as the compiler knows.
    const unsigned at = static_cast<unsigned>(s.sym_count), count = at + 1;
    const unsigned threshold = s.level.split_threshold, block_symbols = s.level.block_symbols;
    unsigned dist_count = static_cast<unsigned>(s.dist_count);
    s.sym_count = static_cast<int>(count);
    if (distance == 0) {
        s.lit_tree[value].freq++;
    } else {
        const unsigned v = distance - 1, length_code = s.len_code_of[value], code = dist_code(s, v);
        s.dist_count = static_cast<int>(dist_count + 1);
        s.dist_buf[dist_count++] = at << DEFLATE_MATCH_DISTANCE_BITS | v;
        s.lit_tree[257 + length_code].freq++;
        s.dist_tree[code].freq++;
    }
    s.lit_buf[at] = static_cast<uint8_t>(value);
    if (threshold)
        s.chunk_kinds[distance == 0 ? value >> 5 : 8 + (value >= 5)]++;
    static_assert(4096 % DEFLATE_SPLIT_CHUNK == 0);
    if (count % DEFLATE_SPLIT_CHUNK == 0)
        return check_block_end(s, count, dist_count);
    return count == block_symbols;
}

/* Bits and bytes. write_symbols has its own copy of write_bits with the
 * accumulator in registers; these serve everything else. */
void put_byte(compressor_state &s, unsigned b);
void put_bytes(compressor_state &s, const unsigned char *bytes, uint32_t length);
void put_le16(compressor_state &s, unsigned w);
void put_le32(compressor_state &s, uint32_t w);
/* Writes the low n bits (1-16) of value, least significant first. */
void write_bits(compressor_state &s, unsigned value, unsigned n);
/* Pads the bits written so far with zeros to a whole byte and writes them. */
void align_to_byte(compressor_state &s);
void flush_output(compressor_state &s);
