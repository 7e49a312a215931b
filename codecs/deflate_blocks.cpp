// Block coder of the deflate encoder: collects the match finder's literals
// and matches for one block, decides when the block ends, and writes it as a
// stored, fixed-code or dynamic-code block (RFC 1951 3.2.3-3.2.7), whichever
// its cost estimate makes smallest.
//
// A block holds at most 16383 symbols (8191 without a level): a byte each in
// lit_buf, and per match a word in dist_buf of its index in lit_buf and its
// distance (the body writer, deflate_fast_body.cpp, codes the literals
// between two matches as a run). Frequencies are counted as symbols arrive, so each tree is built
// once per block. Costs are in bits, 32-bit and wrapping; ties go to the
// stored form, then to the fixed codes. Besides the buffer's limit, a block
// ends where the kinds of its symbols change, at the levels that ask for it, and
// elsewhere where an estimate says it compresses well (every 4096 symbols).
#include "deflate.h"
#include "deflate_fast.h"

#include "messages.h"

#include <string.h>

namespace {

// RFC 1951 3.2.5: extra bits of the length codes 257-285 and of the distance
// codes 0-29; 3.2.7: extra bits of the code-length codes and their order in
// the block header.
constexpr uint8_t len_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t dist_extra_bits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t cl_extra_bits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Block types of the 3-bit block header, BFINAL being bit 0.
constexpr unsigned BLOCK_STORED = 0, BLOCK_FIXED = 2, BLOCK_DYNAMIC = 4;

inline void send_code(compressor_state &s, const tree_node *tree, unsigned symbol)
{
    write_bits(s, tree[symbol].freq, tree[symbol].dad);
}

// The code lengths of tree[0..top] in the run-length code, walked exactly as
// count_length_runs counted them.
void write_length_runs(compressor_state &s, const tree_node *tree, int top)
{
    const tree_node *cl = s.cl_tree;
    for_each_length_run(tree, top, [&s, cl](int symbol, int extra_value, int extra_bits) {
        send_code(s, cl, static_cast<unsigned>(symbol));
        if (extra_bits)
            write_bits(s, static_cast<unsigned>(extra_value), static_cast<unsigned>(extra_bits));
    });
}

void write_tree_header(compressor_state &s, int lcodes, int dcodes, int blcodes)
{
    write_bits(s, lcodes - 257, 5);
    write_bits(s, dcodes - 1, 5);
    write_bits(s, blcodes - 4, 4);
    for (int rank = 0; rank < blcodes; rank++)
        write_bits(s, s.cl_tree[cl_order[rank]].dad, 3);
    write_length_runs(s, s.lit_tree, lcodes - 1);
    write_length_runs(s, s.dist_tree, dcodes - 1);
}

}  // namespace

void prepare_code_tables(compressor_state &s)
{
    unsigned length = 0;
    for (unsigned code = 0; code < 28; code++) {
        s.len_base[code] = static_cast<int>(length);
        for (unsigned n = 0; n < (1u << len_extra_bits[code]); n++)
            s.len_code_of[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has its own code, 285, without extra bits: its base is
    // its value, so that the extra value is 0 as for every other code.
    s.len_code_of[255] = 28;
    s.len_base[28] = 255;

    unsigned dist = 0;
    for (unsigned code = 0; code < 16; code++) {
        s.dist_base[code] = static_cast<int>(dist);
        for (unsigned n = 0; n < (1u << dist_extra_bits[code]); n++)
            s.dist_code_of[dist++] = static_cast<uint8_t>(code);
    }
    // From distance 257 on, codes are looked up by the distance over 128.
    dist >>= 7;
    for (unsigned code = 16; code < DEFLATE_DIST_CODES; code++) {
        s.dist_base[code] = static_cast<int>(dist << 7);
        for (unsigned n = 0; n < (1u << (dist_extra_bits[code] - 7)); n++)
            s.dist_code_of[256 + dist++] = static_cast<uint8_t>(code);
    }

    // RFC 1951 3.2.6: the fixed literal/length code.
    for (auto &count : s.len_counts)
        count = 0;
    for (unsigned n = 0; n < 288; n++) {
        unsigned bits = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        s.fixed_lit_tree[n].dad = static_cast<uint16_t>(bits);
        s.len_counts[bits]++;
    }
    assign_codes(s.fixed_lit_tree, 287, s.len_counts);
    for (unsigned n = 0; n < DEFLATE_DIST_CODES; n++) {
        s.fixed_dist_tree[n].dad = 5;
        s.fixed_dist_tree[n].freq = static_cast<uint16_t>(reverse_bits(n, 5));
    }

    s.lit_info = {s.lit_tree, s.fixed_lit_tree, len_extra_bits, 257, DEFLATE_LITERAL_CODES, DEFLATE_MAX_BITS, 0};
    s.dist_info = {s.dist_tree, s.fixed_dist_tree, dist_extra_bits, 0, DEFLATE_DIST_CODES, DEFLATE_MAX_BITS, 0};
    s.cl_info = {s.cl_tree, nullptr, cl_extra_bits, 0, DEFLATE_CL_CODES, DEFLATE_MAX_CL_BITS, 0};
    reset_block(s);
}

void reset_block(compressor_state &s)
{
    for (unsigned n = 0; n < DEFLATE_LITERAL_CODES; n++)
        s.lit_tree[n].freq = 0;
    for (unsigned n = 0; n < DEFLATE_DIST_CODES; n++)
        s.dist_tree[n].freq = 0;
    for (unsigned n = 0; n < DEFLATE_CL_CODES; n++)
        s.cl_tree[n].freq = 0;
    s.lit_tree[DEFLATE_END_OF_BLOCK].freq = 1;
    s.dyn_bits = s.fixed_bits = 0;
    s.sym_count = s.dist_count = 0;
    for (unsigned kind = 0; kind < DEFLATE_SYMBOL_KINDS; kind++)
        s.block_kinds[kind] = s.chunk_kinds[kind] = 0;
}

namespace {

// Whether the last chunk's kinds of symbols differ from the block's before
// it by more than threshold / 256 of the symbols (the distance of the two
// distributions, both scaled to the same total); then moves the chunk's
// counts into the block's.
bool chunk_differs(compressor_state &s, unsigned threshold)
{
    uint32_t block_total = 0;
    for (uint32_t count : s.block_kinds)
        block_total += count;
    // 32 bits hold it all: the distance is at most twice the chunk's 512
    // symbols times the block's 16383, and 256 times that is below 2^32.
    static_assert(2ull * DEFLATE_SPLIT_CHUNK * (DEFLATE_SYMBOL_BUFFER - 1) * 256 <= UINT32_MAX);
    uint32_t distance = 0;
    for (unsigned kind = 0; kind < DEFLATE_SYMBOL_KINDS; kind++) {
        const uint32_t a = s.chunk_kinds[kind] * block_total, b = s.block_kinds[kind] * DEFLATE_SPLIT_CHUNK;
        distance += a > b ? a - b : b - a;
        s.block_kinds[kind] += s.chunk_kinds[kind];
        s.chunk_kinds[kind] = 0;
    }
    return block_total != 0 && distance * 256 > threshold * block_total * DEFLATE_SPLIT_CHUNK;
}

}  // namespace

int check_block_end(compressor_state &s, unsigned count, unsigned dist_count)
{
    const unsigned threshold = s.level.split_threshold;
    if (threshold) {
        if (chunk_differs(s, threshold) && count >= 2048)
            return 1;
        return count == s.level.block_symbols;
    }
    // Without the kinds of symbols to go by, every 4096 symbols: end the
    // block early when it is compressing well and the data after it may want
    // other codes (where the kinds are compared, such ends only cost size).
    if ((count & 0xfff) == 0) {
        uint32_t estimate = count * 8;
        for (unsigned code = 0; code < DEFLATE_DIST_CODES; code++)
            estimate += s.dist_tree[code].freq * (5u + dist_extra_bits[code]);
        estimate >>= 3;
        uint32_t covered = s.scan_pos - static_cast<uint32_t>(s.block_origin);
        if (dist_count < count / 2 && estimate < covered / 2)
            return 1;
    }
    return count == s.level.block_symbols;
}

void close_block(compressor_state &s, const unsigned char *bytes, uint32_t stored_len, int last)
{
    // The levels asked for build them by sorting (deflate_fast_tree.cpp);
    // without a level the heap builder keeps the trees, and so the bytes,
    // of before the levels (where frequencies tie the two may choose other
    // lengths of the same cost). Every row of a level has buckets or block
    // ends of its own, the row of no level neither.
    auto *const build_tree = s.level.buckets || s.level.split_threshold ? build_fast_tree : build_huffman_tree;
    build_tree(s, &s.lit_info);
    build_tree(s, &s.dist_info);
    count_length_runs(s, s.lit_tree, s.lit_info.top_code);
    count_length_runs(s, s.dist_tree, s.dist_info.top_code);
    build_huffman_tree(s, &s.cl_info);

    int max_index = 18;
    while (max_index >= 3 && s.cl_tree[cl_order[max_index]].dad == 0)
        max_index--;
    if (max_index < 3)
        max_index = 2;
    s.dyn_bits += 3 * (max_index + 1) + 5 + 5 + 4;

    uint32_t dyn_bytes = (s.dyn_bits + 3 + 7) >> 3;
    uint32_t fixed_bytes = (s.fixed_bits + 3 + 7) >> 3;
    uint32_t best = fixed_bytes <= dyn_bytes ? fixed_bytes : dyn_bytes;

    // A stored block's LEN has 16 bits. A block of 8191 symbols never costs
    // 64 KiB coded (a match takes at most 15 + 5 + 15 + 13 bits, the tree
    // description a few hundred bytes), so the longer blocks never win; the
    // bound makes it so whatever the estimates say, and so for the longer
    // blocks of the levels, which are coded then even where storing would
    // have been smaller.
    static_assert((DEFLATE_BLOCK_SYMBOLS * 48 + 8 * 1024) / 8 + 4 < DEFLATE_MAX_STORED);
    if (bytes && stored_len + 4 <= best && stored_len <= DEFLATE_MAX_STORED) {
        write_bits(s, BLOCK_STORED + last, 3);
        align_to_byte(s);
        put_le16(s, stored_len);
        put_le16(s, ~stored_len & 0xffff);
        put_bytes(s, bytes, stored_len);
    } else if (fixed_bytes == best) {
        write_bits(s, BLOCK_FIXED + last, 3);
        write_fast_body(s, s.fixed_lit_tree, s.fixed_dist_tree);
    } else {
        write_bits(s, BLOCK_DYNAMIC + last, 3);
        write_tree_header(s, s.lit_info.top_code + 1, s.dist_info.top_code + 1, max_index + 1);
        write_fast_body(s, s.lit_tree, s.dist_tree);
    }
    reset_block(s);
    if (last)
        align_to_byte(s);
}
