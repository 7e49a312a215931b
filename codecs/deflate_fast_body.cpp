// The block body writer of every level: the literals between two matches
// coded as a run, a match's length code and extra bits looked up as one
// entry of a table made for the block, its distance code's bits and count
// as another.
//
// The accumulator and the output position stay in registers while the block
// goes out. A 64-bit accumulator is flushed after each group of symbols: the
// whole accumulator stored as one little-endian word, the position moved on
// by its whole bytes, fewer than 8 bits left. It takes three literals (15
// bits at most each) or a whole match (15 + 5 + 15 + 13 bits) before a flush.
// A 32-bit one goes out half a word at a time as it fills, as write_bits
// does (on such targets that takes fewer instructions than a word store
// after each symbol), and takes at most 16 bits at a time. Before each group
// of symbols the buffer is written out when fewer than BODY_ROOM bytes are
// left in it: a group moves on by at most 8 bytes, and the word of a flush
// ends within it.
#include "deflate_fast.h"

namespace {

constexpr unsigned BODY_ROOM = 16;
constexpr bool WIDE = sizeof(deflate_bits_t) >= 8;
static_assert(BODY_ROOM >= 7 + sizeof(deflate_bits_t) && BODY_ROOM >= 4 * DEFLATE_BITS_HALF / 8);

// RFC 1951 3.2.5: the length codes 265-284 (8-27 here) have one extra bit
// for each four codes from 261 on, the others none; the distance codes from
// 4 on one for each two codes from 2 on.
constexpr unsigned length_extra_bits(unsigned code)
{
    return code >= 8 && code < 28 ? (code >> 2) - 1 : 0;
}
constexpr unsigned distance_extra_bits(unsigned code)
{
    return code >= 4 ? (code >> 1) - 1 : 0;
}
static_assert(length_extra_bits(27) == 5 && length_extra_bits(28) == 0 && distance_extra_bits(29) == 13);

// The length of a code of the block's trees, 0 for none.
inline uint32_t code_length(const tree_node &node)
{
    return node.dad <= DEFLATE_MAX_BITS ? node.dad : 0;
}

struct fast_body_writer {
    compressor_state &s;
    deflate_bits_t acc;
    unsigned fill;
    uint8_t *const out;
    unsigned out_len;

    // Takes fewer than DEFLATE_BITS_HALF bits, as write_bits leaves them,
    // and leaves as many.
    explicit fast_body_writer(compressor_state &state)
        : s(state), acc(state.bit_acc), fill(state.bit_fill), out(state.out_buf), out_len(state.out_len)
    {
        make_room();
        flush();
    }
    ~fast_body_writer()
    {
        s.bit_acc = acc;
        s.bit_fill = fill;
        s.out_len = out_len;
    }

    void make_room()
    {
        if (out_len > DEFLATE_OUT_BUFFER - BODY_ROOM) {
            s.out_len = out_len;
            flush_output(s);
            out_len = 0;
        }
    }

    void add(deflate_bits_t bits, unsigned n)
    {
        acc |= bits << fill;
        fill += n;
        if constexpr (!WIDE) {
            if (fill >= DEFLATE_BITS_HALF) {
                out[out_len] = static_cast<uint8_t>(acc);
                out[out_len + 1] = static_cast<uint8_t>(acc >> 8);
                out_len += 2;
                acc >>= DEFLATE_BITS_HALF;
                fill -= DEFLATE_BITS_HALF;
            }
        }
    }

    void code(const tree_node &node) { add(node.freq, node.dad); }

    void flush()
    {
        if constexpr (!WIDE)
            return;
        deflate_bits_t word = acc;
        if constexpr (!TARGET_IS_LITTLE_ENDIAN)
            word = WIDE ? static_cast<deflate_bits_t>(__builtin_bswap64(word)) : __builtin_bswap32(word);
        store_word_unaligned(out + out_len, word);
        out_len += fill / 8;
        acc >>= fill & ~7u;
        fill &= 7;
    }

    // The literals lit[at] to lit[until - 1]. Inlined into both callers:
    // out of line, the accumulator and the output position would go through
    // memory at every literal.
    __attribute__((always_inline)) void literals(const tree_node *lit_tree, const uint8_t *lit, unsigned at,
                                                 unsigned until)
    {
        if constexpr (WIDE) {
            // The three codes joined first, apart from the accumulator, so
            // that the accumulator and its count change once a group: they
            // are the chain that each group waits on.
            for (; until - at >= 3; at += 3) {
                make_room();
                const tree_node &a = lit_tree[lit[at]], &b = lit_tree[lit[at + 1]], &c = lit_tree[lit[at + 2]];
                const unsigned ab = a.dad + b.dad;
                add(a.freq | static_cast<deflate_bits_t>(b.freq) << a.dad | static_cast<deflate_bits_t>(c.freq) << ab,
                    ab + c.dad);
                flush();
            }
        }
        for (; at != until; at++) {
            make_room();
            code(lit_tree[lit[at]]);
            flush();
        }
    }
};

}  // namespace

void write_fast_body(compressor_state &s, const tree_node *lit_tree, const tree_node *dist_tree)
{
    // The block's codes for lengths and distances, made before the body goes
    // out. Codes above the tree's last one are never used; their lengths
    // may hold count_length_runs' guard, so they count as none here. Per length - 3: its code's bits with the extra bits above them, and
    // the count of both at bit 24 (at most 15 + 5 bits below it).
    uint32_t length_entry[256];
    for (unsigned value = 0; value < 256; value++) {
        const unsigned code = s.len_code_of[value];
        const tree_node &node = lit_tree[257 + code];
        const unsigned bits = code_length(node), extra = length_extra_bits(code);
        // Length 258's code has no extra bits (nor a base in len_base).
        const uint32_t extra_value = extra ? value - static_cast<unsigned>(s.len_base[code]) : 0;
        length_entry[value] = (bits + extra) << 24 | extra_value << bits | node.freq;
    }
    // Per distance code: its code's bits, their count at bit 16, the count
    // of its extra bits at bit 24.
    uint32_t distance_entry[DEFLATE_DIST_CODES];
    for (unsigned code = 0; code < DEFLATE_DIST_CODES; code++)
        distance_entry[code] = distance_extra_bits(code) << 24 | code_length(dist_tree[code]) << 16 |
                               dist_tree[code].freq;
    fast_body_writer w(s);
    const uint8_t *const lit = s.lit_buf;
    const fast_match_word *match = fast_matches(s);
    const fast_match_word *const matches_end = match + s.dist_count;
    unsigned at = 0;
    for (; match != matches_end; match++) {
        const uint32_t m = *match;
        const unsigned index = m >> FAST_DISTANCE_BITS, v = m & FAST_DISTANCE_MASK;
        w.literals(lit_tree, lit, at, index);
        w.make_room();
        const uint32_t length = length_entry[lit[index]];
        const unsigned code = fast_dist_code(s, v);
        const uint32_t distance = distance_entry[code];
        const unsigned code_bits = (distance >> 16) & 0xff, extra = v - static_cast<unsigned>(s.dist_base[code]);
        if constexpr (WIDE) {
            // Length and distance joined first, as a group of literals is.
            const unsigned length_bits = length >> 24;
            w.add((length & 0xffffff) |
                      static_cast<deflate_bits_t>(extra << code_bits | (distance & 0xffff)) << length_bits,
                  length_bits + code_bits + (distance >> 24));
        } else {
            // At most 16 bits at a time: the length's 20 in two parts.
            const unsigned length_bits = length >> 24, low_bits = length_bits < 16 ? length_bits : 16;
            w.add(length & 0xffff, low_bits);
            w.add((length & 0xffffff) >> 16, length_bits - low_bits);
            w.add(distance & 0xffff, code_bits);
            w.add(extra, distance >> 24);
        }
        w.flush();
        at = index + 1;
    }
    w.literals(lit_tree, lit, at, static_cast<unsigned>(s.sym_count));
    w.make_room();
    w.code(lit_tree[DEFLATE_END_OF_BLOCK]);
    w.flush();
}
