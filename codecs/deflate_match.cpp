// LZ77 half of the deflate encoder: the sliding window, hash chains over
// three-byte and four-byte prefixes, one step of lazy evaluation, and the
// input reading with the CRC-32 and length that the gzip trailer needs.
//
// The window buffer holds two 32 KiB windows. Input is read straight into it,
// up to all of the buffer's free room at a time. When the lookahead falls
// short of 262 bytes with the scan past the upper window's first 32506 bytes
// (so fewer than 262 bytes of room are left after it), the upper window moves
// down over the lower one, and every position kept in the chains and heads
// moves down with it (those of the lower window vanish). Chain entries and heads hold window
// positions, 0 standing for none, so position 0 is never a candidate; the
// chains of four-byte prefixes also carry each position's rank on its
// three-byte chain, which is not a position and does not move. Match lengths
// never count bytes past the input read so far: what follows them in the
// buffer (earlier input, another member's data) can never change which match
// is chosen.
#include "deflate.h"

#include "crc32.h"
#include "messages.h"
#include "xfuncs.h"

#include <string.h>

namespace {

constexpr unsigned WINDOW_MASK = DEFLATE_WINDOW_SIZE - 1;
constexpr unsigned HASH_MASK = DEFLATE_HASH_SIZE - 1;
// Reaching this position with the lookahead short, the window slides.
constexpr unsigned SLIDE_AT = DEFLATE_WINDOW_SIZE + DEFLATE_MAX_DIST;

// Number of equal bytes at a and b, from 0 up to max (a word may be read
// past max, never past the window's slack).
inline unsigned common_length(const unsigned char *a, const unsigned char *b, unsigned max)
{
    unsigned n = 0;
    while (n < max) {
        uintptr_t diff = load_unaligned<uintptr_t>(a + n) ^ load_unaligned<uintptr_t>(b + n);
        if (diff != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            n += static_cast<unsigned>(__builtin_ctzl(diff)) >> 3;
#else
            n += static_cast<unsigned>(__builtin_clzl(diff)) >> 3;
#endif
            return n < max ? n : max;
        }
        n += sizeof(uintptr_t);
    }
    return max;
}

inline uint16_t chain_rank(const compressor_state &s, unsigned pos)
{
    return s.quad_links[DEFLATE_QUAD_ENTRY * (pos & WINDOW_MASK) + DEFLATE_QUAD_RANK];
}

// Window positions below DEFLATE_WINDOW_SIZE become 0, none; the others move
// down by a window.
inline uint16_t slid_position(uint16_t pos)
{
    return static_cast<uint16_t>(pos >= DEFLATE_WINDOW_SIZE ? pos - DEFLATE_WINDOW_SIZE : 0);
}

inline unsigned insert_position(compressor_state &s, unsigned pos)
{
    unsigned h = ((s.rolling_hash << DEFLATE_HASH_SHIFT) ^ s.window_bytes[pos + 2]) & HASH_MASK;
    s.rolling_hash = h;
    unsigned candidate = s.hash_heads[h];
    unsigned slot = pos & WINDOW_MASK;
    s.chain_links[slot] = static_cast<uint16_t>(candidate);
    s.hash_heads[h] = static_cast<uint16_t>(pos);

    unsigned q = quad_hash(s.window_bytes + pos);
    unsigned quad_candidate = s.quad_heads[q];
    uint16_t *entry = s.quad_links + DEFLATE_QUAD_ENTRY * slot;
    const uint16_t *older = s.quad_links + DEFLATE_QUAD_ENTRY * (quad_candidate & WINDOW_MASK);
    entry[0] = static_cast<uint16_t>(quad_candidate);
    for (unsigned k = 1; k < DEFLATE_QUAD_WAYS; k++)
        entry[k] = older[k - 1];
    entry[DEFLATE_QUAD_RANK] = static_cast<uint16_t>(chain_rank(s, candidate) + 1);
    s.quad_heads[q] = static_cast<uint16_t>(pos);
    return candidate;
}

struct search_limits {
    unsigned limit;            // positions at or below it are out of reach
    unsigned budget;           // candidates of the three-byte chain that may be examined
    unsigned max_length;       // the longest length that counts
};

// Tests the candidate against the best length so far; true when it is
// longer (best, scan_end and match_pos are then updated). Its first `known`
// bytes are known to be equal to those at scan.
inline bool try_candidate(compressor_state &s, const unsigned char *scan, unsigned candidate, unsigned known,
                          unsigned &best, uint16_t &scan_end, unsigned max_length)
{
    const unsigned char *match = s.window_bytes + candidate;
    if (load_unaligned<uint16_t>(match + best - 1) != scan_end)
        return false;
    unsigned length = known + common_length(match + known, scan + known, max_length - known);
    if (length <= best)
        return false;
    s.match_pos = candidate;
    best = length;
    scan_end = load_unaligned<uint16_t>(scan + best - 1);
    return true;
}

// The search itself, along the chain of three-byte hashes: each candidate is
// tested in turn, nearest first, within the budget. The two bytes ending at
// the best length reject most candidates. The third byte needs no test: on
// one chain, equal first two bytes and an equal hash mean an equal third byte.
unsigned walk_chain(compressor_state &s, unsigned candidate, unsigned best, search_limits l)
{
    const unsigned char *scan = s.window_bytes + s.scan_pos;
    const uint16_t scan_start = load_unaligned<uint16_t>(scan);
    uint16_t scan_end = load_unaligned<uint16_t>(scan + best - 1);
    do {
        if (load_unaligned<uint16_t>(s.window_bytes + candidate) == scan_start &&
            try_candidate(s, scan, candidate, 3, best, scan_end, l.max_length) && best >= l.max_length)
            break;
    } while ((candidate = s.chain_links[candidate & WINDOW_MASK]) > l.limit && --l.budget != 0);
    return best;
}

// walk_chain's answer along the chain of four-byte hashes, for a best
// length of at least 3 so far (prior being the length walk_chain starts
// from): a match longer than 3 bytes starts with the same four bytes, so only
// that chain needs walking. It holds the positions of the three-byte chain in
// the same order, less those whose fourth byte differs, and a candidate's
// place on the three-byte chain is the difference of the ranks kept for
// both, which tells where the budget would have ended. Entries of that chain
// carry DEFLATE_QUAD_WAYS links, so the walk waits for one load per that many
// candidates. A rank is read only for a candidate that would become the best
// match and for the last candidate of each entry: the ones past the budget
// are never taken, and the walk ends at most an entry late. A four-byte
// chain crowded by other hashes hands over to walk_chain, which gives the
// same answer.
unsigned walk_quad_chain(compressor_state &s, unsigned candidate, unsigned best, unsigned prior, search_limits l)
{
    const unsigned char *window = s.window_bytes;
    const unsigned scan_pos = s.scan_pos;
    const unsigned char *scan = window + scan_pos;

    // The head itself may stand exactly at the limit (the caller admits it).
    const unsigned limit = candidate > l.limit ? l.limit : candidate - 1;
    const uint16_t head_rank = chain_rank(s, candidate);
    const uint32_t scan4 = load_unaligned<uint32_t>(scan);
    // The four bytes that end at the best length: a longer match has them
    // too, and four reject more candidates than two (best is at least 3).
    uint32_t scan_end = load_unaligned<uint32_t>(scan + best - 3);
    unsigned visits = 0;
    const uint16_t *entry = s.quad_links + DEFLATE_QUAD_ENTRY * (scan_pos & WINDOW_MASK);
    for (;;) {
        unsigned next[DEFLATE_QUAD_WAYS];
        for (unsigned k = 0; k < DEFLATE_QUAD_WAYS; k++)
            next[k] = entry[k];
#pragma GCC unroll 8
        for (unsigned k = 0; k < DEFLATE_QUAD_WAYS; k++) {
            unsigned c = next[k];
            if (c <= limit)
                return best;
            if (++visits > l.budget)
                return walk_chain(s, candidate, prior, l);
            if (load_unaligned<uint32_t>(window + c) != scan4)
                continue;
            if (load_unaligned<uint32_t>(window + c + best - 3) != scan_end)
                continue;
            unsigned length = 4 + common_length(window + c + 4, scan + 4, l.max_length - 4);
            if (length <= best)
                continue;
            if (static_cast<uint16_t>(head_rank - chain_rank(s, c)) >= l.budget)
                return best;
            s.match_pos = c;
            best = length;
            if (best >= l.max_length)
                return best;
            scan_end = load_unaligned<uint32_t>(scan + best - 3);
        }
        // Candidates past the budget are never taken (above), so the rank is
        // only needed to end the walk; one test per entry is enough.
        entry = s.quad_links + DEFLATE_QUAD_ENTRY * (next[DEFLATE_QUAD_WAYS - 1] & WINDOW_MASK);
        if (load_unaligned<uint32_t>(window + next[DEFLATE_QUAD_WAYS - 1]) == scan4 &&
            static_cast<uint16_t>(head_rank - entry[DEFLATE_QUAD_RANK]) >= l.budget)
            return best;
    }
}

// The longest match at scan_pos among the first `budget` candidates of the
// three-byte chain from candidate, longer than prior_length; match_pos is
// where it starts, and among equally long matches the nearest wins. A 3-byte
// match farther back than DEFLATE_FAR_THREE, which compress_input drops, may
// be returned as none.
//
// Matches of four bytes and more come from walk_quad_chain. Only when there
// is none and the prior match is shorter than 3 does the three-byte chain
// need walking, for the nearest 3-byte match; that walk stops at the
// distance where such a match is dropped.
__attribute__((noinline)) unsigned search_chain(compressor_state &s, unsigned candidate)
{
    const unsigned char *window = s.window_bytes;
    const unsigned scan_pos = s.scan_pos;
    const unsigned prior = s.prior_length;
    search_limits l;
    l.budget = prior >= DEFLATE_GOOD_LENGTH ? DEFLATE_CHAIN_BUDGET / 4 : DEFLATE_CHAIN_BUDGET;
    l.limit = scan_pos > DEFLATE_MAX_DIST ? scan_pos - DEFLATE_MAX_DIST : 0;
    l.max_length = s.bytes_ahead < DEFLATE_MAX_MATCH ? s.bytes_ahead : DEFLATE_MAX_MATCH;
    if (prior >= l.max_length)
        return prior;
    if (l.max_length < 4)
        return walk_chain(s, candidate, prior, l);
    if (prior >= DEFLATE_MIN_MATCH)
        return walk_quad_chain(s, candidate, prior, prior, l);
    unsigned best = walk_quad_chain(s, candidate, DEFLATE_MIN_MATCH, prior, l);
    if (best > DEFLATE_MIN_MATCH)
        return best;

    // The nearest candidate with three equal bytes, not farther back than
    // DEFLATE_FAR_THREE (the head, which the caller admits, included).
    // The first three bytes in memory order.
    constexpr uint32_t first3 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0x00ffffff : 0xffffff00;
    static_assert(DEFLATE_FAR_THREE < DEFLATE_MAX_DIST);
    const uint32_t scan3 = load_unaligned<uint32_t>(window + scan_pos) & first3;
    const unsigned near = scan_pos > DEFLATE_FAR_THREE ? scan_pos - DEFLATE_FAR_THREE : 0;
    unsigned c = candidate, budget = l.budget;
    while (c >= near) {
        if ((load_unaligned<uint32_t>(window + c) & first3) == scan3) {
            s.match_pos = c;
            return DEFLATE_MIN_MATCH;
        }
        c = s.chain_links[c & WINDOW_MASK];
        if (c <= l.limit || --budget == 0)
            break;
    }
    return prior;
}

}  // namespace

int read_input(compressor_state &s, unsigned char *buffer, unsigned size)
{
    ssize_t n = safe_read(0, buffer, size);
    if (n <= 0) {
        if (n < 0) {
            // Not an end of input: the member is abandoned.
            sv_simple_perror_msg("read error");
            s.input_failed = 1;
        }
        return 0;
    }
    s.input_crc = crc32_block_endian0(s.input_crc, buffer, static_cast<size_t>(n), global_crc32_table);
    s.input_size += static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

void refill_window(compressor_state &s)
{
    unsigned room = DEFLATE_WINDOW_BUFFER - s.bytes_ahead - s.scan_pos;
    // Sliding first at SLIDE_AT + 1, where a window that is kept full meets
    // its first short lookahead, makes the slides fall at the same positions
    // however the input arrives.
    if (s.scan_pos > SLIDE_AT) {
        memcpy(s.window_bytes, s.window_bytes + DEFLATE_WINDOW_SIZE, DEFLATE_WINDOW_SIZE);
        s.match_pos -= DEFLATE_WINDOW_SIZE;
        s.scan_pos -= DEFLATE_WINDOW_SIZE;
        s.block_origin -= static_cast<int32_t>(DEFLATE_WINDOW_SIZE);
        // Links and heads are one array; the ranks in it are not positions.
        uint16_t *links = s.chain_links;
        for (unsigned n = 0; n < DEFLATE_WINDOW_SIZE; n++)
            links[n] = slid_position(links[n]);
        links += DEFLATE_WINDOW_SIZE;
        for (unsigned n = 0; n < DEFLATE_WINDOW_SIZE; n++, links += DEFLATE_QUAD_ENTRY)
            for (unsigned k = 0; k < DEFLATE_QUAD_WAYS; k++)
                links[k] = slid_position(links[k]);
        for (unsigned n = 0; n < DEFLATE_HASH_SIZE + DEFLATE_QUAD_HASH_SIZE; n++)
            links[n] = slid_position(links[n]);
        room += DEFLATE_WINDOW_SIZE;
    }
    if (!s.input_done) {
        int n = read_input(s, s.window_bytes + s.scan_pos + s.bytes_ahead, room);
        if (n == 0)
            s.input_done = 1;
        else
            s.bytes_ahead += static_cast<unsigned>(n);
    }
}

void start_match_finder(compressor_state &s)
{
    memset(s.hash_heads, 0, DEFLATE_HASH_SIZE * sizeof *s.hash_heads);
    memset(s.quad_heads, 0, DEFLATE_QUAD_HASH_SIZE * sizeof *s.quad_heads);
    s.scan_pos = 0;
    s.block_origin = 0;
    s.input_failed = 0;
    s.bytes_ahead = static_cast<unsigned>(read_input(s, s.window_bytes, DEFLATE_WINDOW_BUFFER));
    if (s.bytes_ahead == 0) {
        s.input_done = 1;
        return;
    }
    s.input_done = 0;
    while (s.bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done)
        refill_window(s);
    s.rolling_hash = (static_cast<unsigned>(s.window_bytes[0]) << DEFLATE_HASH_SHIFT) ^ s.window_bytes[1];
}

namespace {

inline void close_current_block(compressor_state &s, int last)
{
    const unsigned char *bytes = s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr;
    close_block(s, bytes, s.scan_pos - static_cast<uint32_t>(s.block_origin), last);
    s.block_origin = static_cast<int32_t>(s.scan_pos);
}

}  // namespace

void compress_input(compressor_state &s)
{
    bool pending_literal = false;
    unsigned cur_length = DEFLATE_MIN_MATCH - 1;
    unsigned prev_match_pos = 0;

    while (s.bytes_ahead > 0) {
        unsigned candidate = insert_position(s, s.scan_pos);
        s.prior_length = cur_length;
        prev_match_pos = s.match_pos;
        cur_length = DEFLATE_MIN_MATCH - 1;
        if (candidate != 0 && s.prior_length < DEFLATE_MAX_MATCH && s.scan_pos - candidate <= DEFLATE_MAX_DIST) {
            cur_length = search_chain(s, candidate);
            if (cur_length > s.bytes_ahead)
                cur_length = s.bytes_ahead;
            if (cur_length == DEFLATE_MIN_MATCH && s.scan_pos - s.match_pos > DEFLATE_FAR_THREE)
                cur_length = DEFLATE_MIN_MATCH - 1;
        }
        if (s.prior_length >= DEFLATE_MIN_MATCH && cur_length <= s.prior_length) {
            // The match that began at the previous position is at least as good.
            unsigned length = s.prior_length;
            int close = record_symbol(s, s.scan_pos - 1 - prev_match_pos, length - DEFLATE_MIN_MATCH);
            s.bytes_ahead -= length - 1;
            for (unsigned n = length - 2; n != 0; n--)
                insert_position(s, ++s.scan_pos);
            s.scan_pos++;
            pending_literal = false;
            cur_length = DEFLATE_MIN_MATCH - 1;
            if (close)
                close_current_block(s, 0);
        } else if (pending_literal) {
            if (record_symbol(s, 0, s.window_bytes[s.scan_pos - 1]))
                close_current_block(s, 0);
            s.scan_pos++;
            s.bytes_ahead--;
        } else {
            pending_literal = true;
            s.scan_pos++;
            s.bytes_ahead--;
        }
        while (s.bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done)
            refill_window(s);
    }
    if (pending_literal)
        record_symbol(s, 0, s.window_bytes[s.scan_pos - 1]);
    close_current_block(s, 1);
}
