// LZ77 half of the deflate encoder: the sliding window, hash chains over
// three-byte prefixes, one step of lazy evaluation, and the input reading
// with the CRC-32 and length that the gzip trailer needs.
//
// The window buffer holds two 32 KiB windows. Input is read straight into it
// in large pieces; when the scan reaches the upper half (less the lookahead),
// the upper half moves down and every chain entry moves with it. Chain
// entries hold window positions, 0 standing for none, so position 0 is never
// a candidate. Match lengths never count bytes past the input read so far:
// what follows them in the buffer (earlier input, another member's data) can
// never change which match is chosen.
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

inline uint16_t load16(const unsigned char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

inline uintptr_t load_word(const unsigned char *p)
{
    uintptr_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Number of equal bytes at a and b, from 0 up to max (a word may be read
// past max, never past the window's slack).
inline unsigned common_length(const unsigned char *a, const unsigned char *b, unsigned max)
{
    unsigned n = 0;
    while (n < max) {
        uintptr_t diff = load_word(a + n) ^ load_word(b + n);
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

inline unsigned insert_position(compressor_state &s, unsigned pos)
{
    unsigned h = ((s.rolling_hash << DEFLATE_HASH_SHIFT) ^ s.window_bytes[pos + 2]) & HASH_MASK;
    s.rolling_hash = h;
    unsigned candidate = s.hash_heads[h];
    uint16_t *entry = s.chain_links + DEFLATE_CHAIN_WAYS * (pos & WINDOW_MASK);
    const uint16_t *older = s.chain_links + DEFLATE_CHAIN_WAYS * (candidate & WINDOW_MASK);
    entry[0] = static_cast<uint16_t>(candidate);
    for (unsigned k = 1; k < DEFLATE_CHAIN_WAYS; k++)
        entry[k] = older[k - 1];
    s.hash_heads[h] = static_cast<uint16_t>(pos);
    return candidate;
}

// Tests the candidate at match against the best length so far; true when it
// is longer (best and match_pos are then updated).
inline bool try_candidate(compressor_state &s, const unsigned char *window, const unsigned char *scan,
                          unsigned candidate, unsigned &best, uint16_t &scan_end, uint16_t scan_start,
                          unsigned max_length)
{
    const unsigned char *match = window + candidate;
    // The two bytes ending at the best length reject most candidates. The
    // third byte needs no test: on one chain, equal first two bytes and an
    // equal hash mean an equal third byte.
    if (load16(match + best - 1) != scan_end || load16(match) != scan_start)
        return false;
    unsigned length = 3 + common_length(match + 3, scan + 3, max_length - 3);
    if (length <= best)
        return false;
    s.match_pos = candidate;
    best = length;
    scan_end = load16(scan + best - 1);
    return true;
}

// The longest match at scan_pos along the chain from candidate, longer than
// prior_length; match_pos is where it starts. Among equally long matches the
// nearest wins. Candidates are taken DEFLATE_CHAIN_WAYS at a time from one
// chain entry, so the walk waits for one load per group, and the window
// loads of a group's candidates overlap.
__attribute__((noinline)) unsigned search_chain(compressor_state &s, unsigned candidate)
{
    const unsigned char *window = s.window_bytes;
    const uint16_t *links = s.chain_links;
    const unsigned scan_pos = s.scan_pos;
    const unsigned char *scan = window + scan_pos;
    unsigned best = s.prior_length;
    unsigned budget = best >= DEFLATE_GOOD_LENGTH ? DEFLATE_CHAIN_BUDGET / 4 : DEFLATE_CHAIN_BUDGET;
    const unsigned limit = scan_pos > DEFLATE_MAX_DIST ? scan_pos - DEFLATE_MAX_DIST : 0;
    const unsigned max_length = s.bytes_ahead < DEFLATE_MAX_MATCH ? s.bytes_ahead : DEFLATE_MAX_MATCH;
    if (best >= max_length)
        return best;

    const uint16_t scan_start = load16(scan);
    uint16_t scan_end = load16(scan + best - 1);
    for (;;) {
        const uint16_t *entry = links + DEFLATE_CHAIN_WAYS * (candidate & WINDOW_MASK);
        unsigned next[DEFLATE_CHAIN_WAYS];
        for (unsigned k = 0; k < DEFLATE_CHAIN_WAYS; k++)
            next[k] = entry[k];
#pragma GCC unroll 8
        for (unsigned k = 0; k < DEFLATE_CHAIN_WAYS; k++) {
            if (try_candidate(s, window, scan, candidate, best, scan_end, scan_start, max_length) &&
                best >= max_length)
                return best;
            candidate = next[k];
            if (candidate <= limit || --budget == 0)
                return best;
        }
    }
    return best;
}

}  // namespace

int read_input(unsigned char *buffer, unsigned size)
{
    compressor_state &s = *ptr_to_globals;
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

void refill_window()
{
    compressor_state &s = *ptr_to_globals;
    unsigned room = DEFLATE_WINDOW_BUFFER - s.bytes_ahead - s.scan_pos;
    // Sliding first at SLIDE_AT + 1, where a window that is kept full meets
    // its first short lookahead, makes the slides fall at the same positions
    // however the input arrives.
    if (s.scan_pos > SLIDE_AT) {
        memcpy(s.window_bytes, s.window_bytes + DEFLATE_WINDOW_SIZE, DEFLATE_WINDOW_SIZE);
        s.match_pos -= DEFLATE_WINDOW_SIZE;
        s.scan_pos -= DEFLATE_WINDOW_SIZE;
        s.block_origin -= static_cast<int32_t>(DEFLATE_WINDOW_SIZE);
        // Chain entries and heads are one array.
        uint16_t *links = s.chain_links;
        for (unsigned n = 0; n < DEFLATE_CHAIN_ENTRIES + DEFLATE_HASH_SIZE; n++)
            links[n] = static_cast<uint16_t>(links[n] >= DEFLATE_WINDOW_SIZE ? links[n] - DEFLATE_WINDOW_SIZE : 0);
        room += DEFLATE_WINDOW_SIZE;
    }
    if (!s.input_done) {
        int n = read_input(s.window_bytes + s.scan_pos + s.bytes_ahead, room);
        if (n == 0)
            s.input_done = 1;
        else
            s.bytes_ahead += static_cast<unsigned>(n);
    }
}

void start_match_finder()
{
    compressor_state &s = *ptr_to_globals;
    memset(s.hash_heads, 0, DEFLATE_HASH_SIZE * sizeof *s.hash_heads);
    s.scan_pos = 0;
    s.block_origin = 0;
    s.input_failed = 0;
    s.bytes_ahead = static_cast<unsigned>(read_input(s.window_bytes, DEFLATE_WINDOW_BUFFER));
    if (s.bytes_ahead == 0) {
        s.input_done = 1;
        return;
    }
    s.input_done = 0;
    while (s.bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done)
        refill_window();
    s.rolling_hash = (static_cast<unsigned>(s.window_bytes[0]) << DEFLATE_HASH_SHIFT) ^ s.window_bytes[1];
}

namespace {

inline void close_current_block(compressor_state &s, int last)
{
    const unsigned char *bytes = s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr;
    close_block(bytes, s.scan_pos - static_cast<uint32_t>(s.block_origin), last);
    s.block_origin = static_cast<int32_t>(s.scan_pos);
}

}  // namespace

void compress_input()
{
    compressor_state &s = *ptr_to_globals;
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
            int close = record_symbol(s.scan_pos - 1 - prev_match_pos, length - DEFLATE_MIN_MATCH);
            s.bytes_ahead -= length - 1;
            for (unsigned n = length - 2; n != 0; n--)
                insert_position(s, ++s.scan_pos);
            s.scan_pos++;
            pending_literal = false;
            cur_length = DEFLATE_MIN_MATCH - 1;
            if (close)
                close_current_block(s, 0);
        } else if (pending_literal) {
            if (record_symbol(0, s.window_bytes[s.scan_pos - 1]))
                close_current_block(s, 0);
            s.scan_pos++;
            s.bytes_ahead--;
        } else {
            pending_literal = true;
            s.scan_pos++;
            s.bytes_ahead--;
        }
        while (s.bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done)
            refill_window();
    }
    if (pending_literal)
        record_symbol(0, s.window_bytes[s.scan_pos - 1]);
    close_current_block(s, 1);
}
