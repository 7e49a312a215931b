// Block coder of the deflate encoder: collects the match finder's literals
// and matches for one block, decides when the block ends, and writes it as a
// stored, fixed-code or dynamic-code block (RFC 1951 3.2.3-3.2.7), whichever
// its cost estimate makes smallest.
//
// A block holds at most 16383 symbols (8191 without a level): a byte each in
// lit_buf, a 16-bit distance per match in dist_buf and one flag bit per
// symbol. Frequencies are counted as symbols arrive, so each tree is built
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

// The block body's bit writer, with the accumulator and the output
// position in registers while the block's symbols go out (a byte store
// could be changing any field of the state, as far as the compiler knows).
// A 64-bit accumulator takes a whole symbol without a test (7 bits left over,
// then at most 15 + 5 + 15 + 13 for a match); flush stores it as one
// little-endian word and moves on by its whole bytes. A 32-bit one goes out
// half a word at a time as it fills, which on such targets takes fewer
// instructions than a word store after each symbol, and through put_byte
// when the buffer is full. With the wide one, before each symbol the buffer
// is written out when fewer than BODY_ROOM bytes are left: a symbol moves on
// by at most 7 bytes, and the word of a flush ends within the buffer.
struct body_writer {
    static constexpr unsigned BODY_ROOM = 16;
    static constexpr bool WIDE = sizeof(deflate_bits_t) >= 8;
    static_assert(BODY_ROOM >= 7 + sizeof(deflate_bits_t));

    compressor_state &s;
    deflate_bits_t acc;
    unsigned fill;
    uint8_t *const out;
    unsigned out_len;

    explicit body_writer(compressor_state &state)
        : s(state), acc(state.bit_acc), fill(state.bit_fill), out(state.out_buf), out_len(state.out_len)
    {
        make_room();
        flush();
    }
    // Leaves fewer than DEFLATE_BITS_HALF bits, as write_bits expects.
    ~body_writer()
    {
        s.bit_acc = acc;
        s.bit_fill = fill;
        s.out_len = out_len;
    }

    void make_room()
    {
        if (WIDE && out_len > DEFLATE_OUT_BUFFER - BODY_ROOM) {
            s.out_len = out_len;
            flush_output(s);
            out_len = 0;
        }
    }

    void bits(unsigned value, unsigned n)
    {
        acc |= static_cast<deflate_bits_t>(value) << fill;
        fill += n;
        if constexpr (!WIDE) {
            if (fill < DEFLATE_BITS_HALF)
                return;
            if (out_len + DEFLATE_BITS_HALF / 8 < DEFLATE_OUT_BUFFER) {
                for (unsigned i = 0; i < DEFLATE_BITS_HALF; i += 8)
                    out[out_len++] = static_cast<uint8_t>(acc >> i);
            } else {
                s.out_len = out_len;
                for (unsigned i = 0; i < DEFLATE_BITS_HALF; i += 8)
                    put_byte(s, static_cast<unsigned>(acc >> i) & 0xff);
                out_len = s.out_len;
            }
            acc >>= DEFLATE_BITS_HALF;
            fill -= DEFLATE_BITS_HALF;
        }
    }

    void flush()
    {
        if constexpr (WIDE) {
            deflate_bits_t word = acc;
            if constexpr (!TARGET_IS_LITTLE_ENDIAN)
                word = __builtin_bswap64(word);
            store_word_unaligned(out + out_len, word);
            out_len += fill / 8;
            acc >>= fill & ~7u;
            fill &= 7;
        }
    }

    void code(const tree_node *tree, unsigned symbol) { bits(tree[symbol].freq, tree[symbol].dad); }
};

void write_symbols(compressor_state &s, const tree_node *lit_tree, const tree_node *dist_tree)
{
    // Level 1 keeps its matches in a list of its own.
    if (s.level.buckets)
        return write_fast_body(s, lit_tree, dist_tree);
    body_writer w(s);
    const uint8_t *const lit_buf = s.lit_buf;
    const uint16_t *dist_buf = s.dist_buf;
    const uint8_t *flag_bytes = s.flag_bytes;
    const unsigned count = static_cast<unsigned>(s.sym_count);
    unsigned flags = 0;
    if constexpr (body_writer::WIDE) {
        // Without a branch on the kind of symbol, which the data decides:
        // a literal writes the parts of a match with no bits. A block
        // holds fewer symbols than the buffer has entries (the rows are
        // checked for it), so dist_buf has an entry past the block's last
        // distance, read for a literal and not used.
        for (unsigned lx = 0; lx < count; lx++) {
            if ((lx & 7) == 0)
                flags = *flag_bytes++;
            w.make_room();
            const unsigned value = lit_buf[lx], is_match = flags & 1, mask = 0u - is_match;
            const unsigned length_code = s.len_code_of[value];
            w.code(lit_tree, is_match ? 257 + length_code : value);
            w.bits((value - s.len_base[length_code]) & mask, len_extra_bits[length_code] & mask);
            const unsigned dist = *dist_buf;
            dist_buf += is_match;
            const unsigned code = dist_code(s, dist);
            w.bits(dist_tree[code].freq & mask, dist_tree[code].dad & mask);
            w.bits((dist - s.dist_base[code]) & mask, dist_extra_bits[code] & mask);
            w.flush();
            flags >>= 1;
        }
        w.make_room();
        w.code(lit_tree, DEFLATE_END_OF_BLOCK);
        w.flush();
        return;
    }
    for (unsigned lx = 0; lx < count; lx++) {
        if ((lx & 7) == 0)
            flags = *flag_bytes++;
        w.make_room();
        unsigned value = lit_buf[lx];
        if ((flags & 1) == 0) {
            w.code(lit_tree, value);
        } else {
            unsigned code = s.len_code_of[value];
            w.code(lit_tree, 257 + code);
            // Length 258's code has no extra bits.
            if (unsigned extra = len_extra_bits[code])
                w.bits(value - s.len_base[code], extra);
            unsigned dist = *dist_buf++;
            code = dist_code(s, dist);
            w.code(dist_tree, code);
            // Without extra bits the distance is its code's base.
            w.bits(dist - s.dist_base[code], dist_extra_bits[code]);
        }
        w.flush();
        flags >>= 1;
    }
    w.make_room();
    w.code(lit_tree, DEFLATE_END_OF_BLOCK);
    w.flush();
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
    // Only the flag bytes of the symbols recorded can be non-zero.
    memset(s.flag_bytes, 0, (static_cast<unsigned>(s.sym_count) + 7) / 8);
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
    // Level 1 builds them by sorting (deflate_fast_tree.cpp).
    auto *const build_tree = s.level.buckets ? build_fast_tree : build_huffman_tree;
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
        write_symbols(s, s.fixed_lit_tree, s.fixed_dist_tree);
    } else {
        write_bits(s, BLOCK_DYNAMIC + last, 3);
        write_tree_header(s, s.lit_info.top_code + 1, s.dist_info.top_code + 1, max_index + 1);
        write_symbols(s, s.lit_tree, s.dist_tree);
    }
    reset_block(s);
    if (last)
        align_to_byte(s);
}
