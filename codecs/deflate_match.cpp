// LZ77 half of the deflate encoder: the sliding window, hash chains over
// four-byte prefixes with a table of the last position of each three-byte
// prefix beside them, lazy evaluation one position ahead (two at the high
// levels), and the input reading with the CRC-32 and length that the gzip
// trailer needs.
//
// The window buffer holds two 32 KiB windows. Input is read straight into it,
// up to all of the buffer's free room at a time. When the lookahead falls
// short of 262 bytes with the scan past the upper window's first 32506 bytes
// (so fewer than 262 bytes of room are left after it), the upper window moves
// down over the lower one with one block move. The chain links, one per
// position of the buffer, hold the previous position of their chain, so that
// a step along a chain is one load (a distance to subtract would add an
// instruction to each step's chain of dependent ones: 6-11% of the time of
// the search without a level on x86-64). On a slide the links move down and
// they and the heads, window positions, are rewritten (those of the lower
// window vanish), a machine word of them at a time.
// Links and heads hold 0 for none, so position 0 is never a candidate; a
// chain ends at a link farther back than a match may reach. Match lengths
// never count bytes past the input read so far: what follows them in the buffer (earlier input,
// another member's data) can never change which match is chosen.
//
// The level's row (deflate_level) bounds the search. Without a level it lies
// between gzip's -6 and -9: 1024 candidates, a quarter of that after a match
// of 8 bytes and again for each doubling of it, down to 16; 3-byte matches
// only within 4096 bytes. On four-byte chains the candidates are the strings
// that can give a match longer than 3, so that the budget finds matches
// about as good as gzip -9's 4096 three-byte candidates. The fast levels
// take every match at once (greedy) and look at a few candidates, without
// 3-byte matches or only near ones; the middle ones search the next position
// only after a short match, and weigh a longer match's distance against the
// literal it costs; levels 8 and 9 also try the position after the next one,
// with a quarter of the candidates, and need fewer candidates for it than
// the search without a level (half of them at level 9). From level 5 on a
// match one byte longer than another is not taken from much farther back.
// Level 1 has a loop of its own over buckets of two positions
// (deflate_fast.cpp).
#include "deflate.h"
#include "deflate_common_length.h"

#include "crc32.h"
#include "messages.h"
#include "xfuncs.h"

#include <string.h>

// Rows: chain budget, good, lazy and nice lengths, farthest 3-byte match,
// block end threshold, symbols of a block, buckets instead of chains (level
// 1, whose other fields then do not apply), distances weighed, two positions
// ahead. Levels 1 to 4 are greedy, 5 to 9 lazy; from level 2 on blocks end
// where the kinds of symbols change (and not on the estimate of the search
// without a level); every level lets blocks grow to the buffer's size (fewer
// trees to build).
constexpr unsigned LONG_BLOCK = DEFLATE_SYMBOL_BUFFER - 1;
extern constexpr deflate_level deflate_levels[DEFLATE_LEVELS] = {
    {DEFLATE_CHAIN_BUDGET, DEFLATE_GOOD_LENGTH, DEFLATE_LAZY_LENGTH, DEFLATE_NICE_LENGTH, DEFLATE_FAR_THREE, 0,
     DEFLATE_BLOCK_SYMBOLS},
    {2, 4, 3, 258, 0, 0, LONG_BLOCK, 1},
    {4, 4, 3, 32, 1024, 96, LONG_BLOCK},
    {6, 4, 3, 32, 1024, 96, LONG_BLOCK},
    {12, 8, 3, 48, 2048, 96, LONG_BLOCK},
    {16, 8, 32, 96, 4096, 96, LONG_BLOCK, 0, 1},
    {32, 5, 64, 128, 4096, 96, LONG_BLOCK, 0, 1},
    {96, 6, 64, 160, 8192, 96, LONG_BLOCK, 0, 1},
    {256, 8, 258, 258, 8192, 96, LONG_BLOCK, 0, 1, 1},
    {512, 12, 258, 258, 8192, 96, LONG_BLOCK, 0, 1, 1},
};

// A 3-byte match is never farther back than any match may be; a search
// examines at least one candidate, and the lazy and nice lengths are match
// lengths.
constexpr bool rows_are_sound()
{
    for (const deflate_level &row : deflate_levels)
        if (row.far_three >= DEFLATE_MAX_DIST || row.chain_budget == 0 || row.lazy_length < DEFLATE_MIN_MATCH ||
            row.lazy_length > DEFLATE_MAX_MATCH || row.nice_length < DEFLATE_MIN_MATCH ||
            row.nice_length > DEFLATE_MAX_MATCH || row.split_threshold > 255 || row.block_symbols < 2048 ||
            row.block_symbols >= DEFLATE_SYMBOL_BUFFER)
            return false;
    return true;
}
static_assert(rows_are_sound());

namespace {

// Reaching this position with the lookahead short, the window slides.
constexpr unsigned SLIDE_AT = DEFLATE_WINDOW_SIZE + DEFLATE_MAX_DIST;

// Slides count heads or links, window positions, from from to to (the same
// place or lower): those below DEFLATE_WINDOW_SIZE become 0, none; the others
// move down by a window, that is lose their top bit. On 64-bit targets entry
// by entry, which the compiler turns into vector instructions (on x86-64 one
// saturating subtraction for eight entries: -6 2-3% faster than the word
// loop below); on 32-bit ones, which have none, a machine word of them at a
// time: the top bit of each 16-bit entry, moved to its lowest bit and
// multiplied by 0x7fff, masks what is kept.
void slide_positions(uint16_t *to, const uint16_t *from, unsigned count)
{
    if constexpr (MACHINE_WORD_IS_64_BITS) {
        for (unsigned n = 0; n < count; n++) {
            const unsigned position = from[n];
            to[n] = static_cast<uint16_t>(position >= DEFLATE_WINDOW_SIZE ? position - DEFLATE_WINDOW_SIZE : 0);
        }
        return;
    }
    constexpr machine_word_t low_bits = static_cast<machine_word_t>(~machine_word_t{0}) / 0xffff;
    static_assert(DEFLATE_HASH_SIZE % MACHINE_WORD_BYTES == 0 && DEFLATE_TRIPLE_SIZE % MACHINE_WORD_BYTES == 0 &&
                  DEFLATE_WINDOW_SIZE % MACHINE_WORD_BYTES == 0);
    using aliasing_word = machine_word_t __attribute__((may_alias));
    aliasing_word *to_words = reinterpret_cast<aliasing_word *>(to);
    const aliasing_word *from_words = reinterpret_cast<const aliasing_word *>(from);
    for (unsigned n = 0; n < count * 2 / MACHINE_WORD_BYTES; n++) {
        machine_word_t w = from_words[n];
        to_words[n] = w & (((w >> 15) & low_bits) * 0x7fff);
    }
}

// The heads of pos, taken before pos replaces them.
struct heads_of {
    unsigned chain;            // last position with the same four-byte hash, or 0
    unsigned triple;           // last position with the same three-byte hash, or 0
};

// Enters pos in the chain and the heads (the three-byte ones when Triples:
// a level without 3-byte matches leaves them out inside its matches).
template <bool Triples = true>
inline heads_of insert_position(compressor_state &s, const unsigned char *window, unsigned pos)
{
    heads_of h{};
    const uint32_t word = load_le32(window + pos);
    if (Triples) {
        const unsigned t = triple_hash(word);
        h.triple = s.triple_heads[t];
        s.triple_heads[t] = static_cast<uint16_t>(pos);
    }
    const unsigned q = quad_hash(word);
    h.chain = s.hash_heads[q];
    s.hash_heads[q] = static_cast<uint16_t>(pos);
    s.chain_links[pos] = static_cast<uint16_t>(h.chain);
    return h;
}

inline int floor_log2(unsigned value)
{
    return 31 - __builtin_clz(value);
}

// At the levels that weigh distances, a match one byte longer than the best
// so far is passed over when it lies more than this many doublings farther
// back: the byte saves less than the distance's extra bits cost.
constexpr int ONE_BYTE_DOUBLINGS = 5;

// The longest match at scan_pos (bytes_ahead bytes of input from there on)
// longer than prior, among the candidates of the four-byte chain from h.chain within the budget, or a
// 3-byte match at h.triple no farther back than the level's far_three when the
// chain gives none and the prior match is shorter; match_pos is set to where
// it starts, and among equally long matches the nearest wins (at the levels that
// weigh distances, a match one byte longer wins only when it is not
// ONE_BYTE_DOUBLINGS farther). Once a match of four bytes is found, a
// candidate is first tested on the four bytes that end one past the best
// length (a longer match has them too), then on its first four. Inlined into the main
// loop, which calls it at nearly every position: a call's saved registers
// cost more than the search itself at the middle levels (now that the
// refill is out of line, the loop has the registers for it). The scan's
// place comes in parameters, which the caller keeps in registers.
template <bool Weighed>
__attribute__((always_inline)) inline unsigned search_chain(compressor_state &s, heads_of h, bool weigh,
                                                           unsigned scan_pos, unsigned bytes_ahead, unsigned prior,
                                                           unsigned &match_pos, unsigned budget_shift = 0)
{
    const unsigned char *window = s.window_bytes;
    const unsigned char *scan = window + scan_pos;
    const unsigned max_length = bytes_ahead < DEFLATE_MAX_MATCH ? bytes_ahead : DEFLATE_MAX_MATCH;
    const deflate_level &level = s.level;
    const unsigned nice = level.nice_length < max_length ? level.nice_length : max_length;
    if (prior >= max_length)
        return prior;
    unsigned best = prior > DEFLATE_MIN_MATCH ? prior : DEFLATE_MIN_MATCH;
    if (max_length >= 4) {
        const uint16_t *links = s.chain_links;
        const uint32_t scan4 = load_u32_unaligned(scan);
        uint32_t scan_end = load_u32_unaligned(scan + best - 3);
        const unsigned char *window_end = window + best - 3;
        unsigned budget = s.chain_budget_after[prior] >> budget_shift;
        budget += budget == 0;
        // Candidates at or below limit are more than DEFLATE_MAX_DIST bytes
        // back; on a chain they only grow farther.
        const unsigned limit = scan_pos > DEFLATE_MAX_DIST ? scan_pos - DEFLATE_MAX_DIST - 1 : 0;
        unsigned candidate = h.chain;
        unsigned found_distance = 0;   // of the longest match this search has found
        if (candidate > limit && best == DEFLATE_MIN_MATCH) {
            // No match of four bytes yet: a candidate is tested on its first
            // four alone, and the first that has them is the longest so far.
            for (;;) {
                if (load_u32_unaligned(window + candidate) == scan4)
                    break;
                if (--budget == 0)
                    goto chain_done;
                candidate = links[candidate];
                if (candidate <= limit)
                    goto chain_done;
            }
            found_distance = scan_pos - candidate;
            match_pos = candidate;
            best = 4 + common_length(window + candidate + 4, scan + 4, max_length - 4);
            if (best >= nice || --budget == 0)
                goto chain_done;
            scan_end = load_u32_unaligned(scan + best - 3);
            window_end = window + best - 3;
            candidate = links[candidate];
        }
        if (candidate > limit) {
            for (;;) {
                if (load_u32_unaligned(window_end + candidate) == scan_end &&
                    load_u32_unaligned(window + candidate) == scan4) {
                    const unsigned char *match = window + candidate;
                    unsigned length = 4 + common_length(match + 4, scan + 4, max_length - 4);
                    if (length > best && !(Weighed && weigh && length == best + 1 && found_distance != 0 &&
                                           floor_log2(scan_pos - candidate) >
                                               floor_log2(found_distance) + ONE_BYTE_DOUBLINGS)) {
                        found_distance = scan_pos - candidate;
                        match_pos = candidate;
                        best = length;
                        if (best >= nice)
                            break;
                        scan_end = load_u32_unaligned(scan + best - 3);
                        window_end = window + best - 3;
                    }
                }
                if (--budget == 0)
                    break;
                // A link to the limit or past it ends the chain.
                candidate = links[candidate];
                if (candidate <= limit)
                    break;
            }
        }
    chain_done:
        if (best > DEFLATE_MIN_MATCH)
            return best;
    }
    // The first three bytes in memory order.
    constexpr uint32_t first3 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0x00ffffff : 0xffffff00;
    if (prior < DEFLATE_MIN_MATCH && h.triple != 0 && scan_pos - h.triple <= level.far_three &&
        ((load_u32_unaligned(window + h.triple) ^ load_u32_unaligned(scan)) & first3) == 0) {
        match_pos = h.triple;
        return DEFLATE_MIN_MATCH;
    }
    return prior;
}

}  // namespace

void set_deflate_level(compressor_state &s, int level)
{
    const deflate_level &row = deflate_levels[level];
    s.level = row;
    // A quarter of the budget for each doubling of the previous match from
    // the good length on, never below one candidate.
    for (unsigned prior = 0; prior <= DEFLATE_MAX_MATCH; prior++) {
        const unsigned doublings = (prior >= row.good_length) + (prior >= 2u * row.good_length) +
                                   (prior >= 4u * row.good_length);
        const unsigned budget = row.chain_budget >> (2 * doublings);
        s.chain_budget_after[prior] = static_cast<uint16_t>(budget ? budget : 1);
    }
}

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

// Out of line: inlined into compress_input, its rare work leaves the loop
// short of registers (MIPS32 -6 and -9: 1-2.5% more instructions).
__attribute__((noinline)) void refill_window(compressor_state &s)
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
        // The links move down with their positions, and they and the heads
        // lose a window, in one pass. The buckets of level 1 keep their
        // entries (compress_input_fast).
        if (s.level.buckets) {
            s.bucket_tag ^= DEFLATE_WINDOW_SIZE;
        } else {
            slide_positions(s.chain_links, s.chain_links + DEFLATE_WINDOW_SIZE, DEFLATE_WINDOW_SIZE);
            slide_positions(s.hash_heads, s.hash_heads, DEFLATE_HASH_SIZE + DEFLATE_TRIPLE_SIZE);
        }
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
    s.bucket_tag = 0;
    if (s.level.buckets)
        memset(s.chain_links, 0, 2 * DEFLATE_HASH_SIZE * sizeof *s.chain_links);
    else
        memset(s.hash_heads, 0, (DEFLATE_HASH_SIZE + DEFLATE_TRIPLE_SIZE) * sizeof *s.hash_heads);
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
}

namespace {

inline void close_current_block(compressor_state &s, int last)
{
    const unsigned char *bytes = s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr;
    close_block(s, bytes, s.scan_pos - static_cast<uint32_t>(s.block_origin), last);
    s.block_origin = static_cast<int32_t>(s.scan_pos);
}

// Whether a match of new_length at new_distance, found a position after one
// of old_length at old_distance, is worth the literal that taking it costs:
// a byte of length counts for four bits (about half a literal), a doubling
// of the distance for one (the distance codes' extra bits grow by one every
// two codes, that is every doubling), and the new match must win by more
// than two bits (the margin that measured best on text and binaries).
inline bool longer_match_pays(unsigned new_length, unsigned new_distance, unsigned old_length,
                              unsigned old_distance)
{
    const int gain = 4 * static_cast<int>(new_length - old_length);
    return gain > floor_log2(new_distance) - floor_log2(old_distance) + 2;
}

// The search two positions ahead looks at a quarter of the candidates: it
// seldom finds a match that pays, and hardly ever in the rest of a chain.
constexpr unsigned TWO_AHEAD_BUDGET_SHIFT = 2;

// The lazy step two positions ahead: the match of length prior at
// scan_pos - 1 was not bettered at scan_pos; scan_pos + 1 is entered and
// searched for a match longer by two or more. Found, the two bytes before it
// go out as literals and scan_pos moves to the position after the new match,
// whose length is returned; otherwise the state is as before, with the one
// more position entered, and 0 is returned (also when the input ends before
// the position after it).
__attribute__((noinline)) unsigned search_two_ahead(compressor_state &s, const unsigned char *window, unsigned prior,
                                                  unsigned prior_pos)
{
    if (prior + 1 >= s.bytes_ahead)
        return 0;
    s.scan_pos++;
    s.bytes_ahead--;
    const heads_of h = insert_position(s, window, s.scan_pos);
    const unsigned length =
        search_chain<true>(s, h, true, s.scan_pos, s.bytes_ahead, prior + 1, s.match_pos, TWO_AHEAD_BUDGET_SHIFT);
    // It must pay for two literals: as against a match one longer.
    if (length > prior + 1 &&
        longer_match_pays(length, s.scan_pos - s.match_pos, prior + 1, s.scan_pos - 2 - prior_pos)) {
        // Each literal may fill the block: it then ends after that literal.
        s.scan_pos--;
        if (record_symbol(s, 0, window[s.scan_pos - 1]))
            close_current_block(s, 0);
        s.scan_pos++;
        if (record_symbol(s, 0, window[s.scan_pos - 1]))
            close_current_block(s, 0);
        s.scan_pos++;
        s.bytes_ahead--;
        return length;
    }
    s.scan_pos--;
    s.bytes_ahead++;
    return 0;
}

// The lazy loop of levels 2 to 9 and of no level; with MayWeigh, the rows'
// weighed distances and steps two ahead are obeyed. On 32-bit targets the
// rows without them have an instance of their own, which runs the
// instructions it ran before them (0.8% fewer than the other on MIPS32); on
// 64-bit ones the flags cost no time that shows, and the second instance
// would cost 2 KB.
template <bool MayWeigh>
void compress_lazily(compressor_state &s)
{
    const unsigned char *const window = s.window_bytes;
    bool pending_literal = false;
    unsigned cur_length = DEFLATE_MIN_MATCH - 1;
    unsigned prev_match_pos = 0;
    const unsigned lazy_length = s.level.lazy_length;
    const bool triples = s.level.far_three != 0;
    const bool weigh = MayWeigh && s.level.weigh_distances, two_ahead = MayWeigh && s.level.two_ahead;
    // The scan's place in registers; the state gets it before every routine
    // that reads it (the block's end and its estimate, the refill, the step
    // two ahead) and gives it back after those that change it.
    unsigned scan_pos = s.scan_pos, bytes_ahead = s.bytes_ahead, match_pos = s.match_pos;

    while (bytes_ahead > 0) {
        heads_of h = insert_position(s, window, scan_pos);
        if (weigh && MACHINE_WORD_IS_64_BITS) {
            // The next position's heads are fetched while this one is
            // searched (2% of the time on x86-64; on MIPS32 the hashing costs
            // more instructions than the wait).
            const uint32_t next = load_le32(window + scan_pos + 1);
            __builtin_prefetch(&s.hash_heads[quad_hash(next)], 1);
            __builtin_prefetch(&s.triple_heads[triple_hash(next)], 1);
        }
        const unsigned prior = cur_length;
        prev_match_pos = match_pos;
        cur_length = DEFLATE_MIN_MATCH - 1;
        if (prior < lazy_length)
            cur_length = search_chain<MayWeigh>(s, h, weigh, scan_pos, bytes_ahead, prior, match_pos);
        if (prior >= DEFLATE_MIN_MATCH &&
            (cur_length <= prior ||
             (weigh && !longer_match_pays(cur_length, scan_pos - match_pos, prior, scan_pos - 1 - prev_match_pos)))) {
            // The match that began at the previous position is at least as good.
            const unsigned length = prior;
            unsigned entered = 0;     // positions of the match already entered
            if (two_ahead && length < lazy_length) {
                s.scan_pos = scan_pos;
                s.bytes_ahead = bytes_ahead;
                s.match_pos = match_pos;
                const unsigned found = search_two_ahead(s, window, length, prev_match_pos);
                match_pos = s.match_pos;
                if (found) {
                    scan_pos = s.scan_pos;
                    bytes_ahead = s.bytes_ahead;
                    cur_length = found;
                    pending_literal = true;
                    goto refill;
                }
                entered = 1;
            }
            s.scan_pos = scan_pos;
            int close = record_symbol(s, scan_pos - 1 - prev_match_pos, length - DEFLATE_MIN_MATCH);
            bytes_ahead -= length - 1;
            unsigned pos = scan_pos + entered;
            if (triples) {
                for (unsigned n = length - 2 - entered; n != 0; n--)
                    insert_position(s, window, ++pos);
            } else {
                for (unsigned n = length - 2 - entered; n != 0; n--)
                    insert_position<false>(s, window, ++pos);
            }
            scan_pos = pos + 1;
            pending_literal = false;
            cur_length = DEFLATE_MIN_MATCH - 1;
            if (close) {
                s.scan_pos = scan_pos;
                close_current_block(s, 0);
            }
        } else if (pending_literal) {
            s.scan_pos = scan_pos;
            if (record_symbol(s, 0, window[scan_pos - 1]))
                close_current_block(s, 0);
            scan_pos++;
            bytes_ahead--;
        } else {
            pending_literal = true;
            scan_pos++;
            bytes_ahead--;
        }
    refill:
        if (bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done) {
            s.scan_pos = scan_pos;
            s.bytes_ahead = bytes_ahead;
            s.match_pos = match_pos;
            do
                refill_window(s);
            while (s.bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done);
            scan_pos = s.scan_pos;
            bytes_ahead = s.bytes_ahead;
            match_pos = s.match_pos;
        }
    }
    s.scan_pos = scan_pos;
    s.bytes_ahead = bytes_ahead;
    s.match_pos = match_pos;
    if (pending_literal)
        record_symbol(s, 0, window[scan_pos - 1]);
    close_current_block(s, 1);
}

}  // namespace

void compress_input(compressor_state &s)
{
    if (s.level.buckets)
        compress_input_fast(s);
    else if (MACHINE_WORD_IS_64_BITS || s.level.weigh_distances)
        compress_lazily<true>(s);
    else
        compress_lazily<false>(s);
}
