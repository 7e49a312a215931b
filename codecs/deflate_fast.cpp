// Level 1's match finder: a table of 2^15 buckets of the two latest
// positions of each four-byte hash instead of chains, only matches of 4 bytes
// or more, every match taken at once (greedy), and blocks that end only when
// the symbol buffer is full.
//
// The buckets live in the first 65536 entries of chain_links, which level 1
// does not otherwise use. They are not rewritten when the window slides:
// they hold window positions XORed with bucket_tag, which the slide flips
// by half the buffer, so that an entry keeps its input position modulo
// 65536. An entry older than the window stands for some other window byte;
// as the candidate's bytes are compared, it can only give a true match, one
// that depends on the input alone.
//
// The loop runs over the positions that have the full lookahead with the
// scan position, the block's counts and the buffers in locals, and hands
// the state back only to refill or to close a block: the slides and the
// block ends therefore fall where the general loop would put them, however
// the input arrives. Symbols are recorded in place, literals and lengths as
// record_symbol would, the matches in the list of deflate_fast.h,
// without the estimates that end a block early.
#include "deflate_common_length.h"
#include "deflate_fast.h"

namespace {

// A match ends a search once it is this long: the second candidate could
// not give much more.
constexpr unsigned FAST_NICE_LENGTH = 32;

// The current block's symbols and matches, written through pointers kept
// in registers between the state's copies (a byte store could be changing
// any field of the state, as far as the compiler knows); the tables inside
// the state are reached from its address, which leaves registers for the
// loop. The matches go to the list of deflate_fast.h.
struct block_recorder {
    compressor_state &s;
    uint8_t *const lit_buf;
    fast_match_word *const matches;
    uint8_t *const lit_limit;
    uint8_t *lit;
    fast_match_word *match_next;

    explicit block_recorder(compressor_state &state)
        : s(state), lit_buf(state.lit_buf), matches(fast_matches(state)), lit_limit(lit_buf + state.level.block_symbols),
          lit(lit_buf + state.sym_count), match_next(matches + state.dist_count)
    {
    }

    unsigned room() const { return static_cast<unsigned>(lit_limit - lit); }

    void literal(unsigned byte)
    {
        *lit++ = static_cast<uint8_t>(byte);
        s.lit_tree[byte].freq++;
    }

    void match(unsigned distance, unsigned length)
    {
        const unsigned v = distance - 1, value = length - DEFLATE_MIN_MATCH;
        *match_next++ = static_cast<uint32_t>(lit - lit_buf) << FAST_DISTANCE_BITS | v;
        *lit++ = static_cast<uint8_t>(value);
        s.lit_tree[257 + s.len_code_of[value]].freq++;
        s.dist_tree[fast_dist_code(s, v)].freq++;
    }

    // Writes the block, which ends at scan_pos, and starts the next.
    void close(unsigned scan_pos)
    {
        s.scan_pos = scan_pos;
        hand_back();
        close_block(s, s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr,
                    scan_pos - static_cast<uint32_t>(s.block_origin), 0);
        s.block_origin = static_cast<int32_t>(scan_pos);
        lit = lit_buf;
        match_next = matches;
    }

    void hand_back()
    {
        s.sym_count = static_cast<int>(lit - lit_buf);
        s.dist_count = static_cast<int>(match_next - matches);
    }
};

// A bucket is one word: its newer entry in the high half, the older one in
// the low half. Entries are window positions plus bucket_tag (0 or 32768),
// modulo 65536: the same as XORed with it, so that a counter of positions
// shifted to the high half makes the entries of a run of them.
using bucket_word = uint32_t __attribute__((may_alias));
constexpr unsigned ENTRY_BITS = 16;
static_assert(DEFLATE_WINDOW_BUFFER == 1u << ENTRY_BITS);

// The byte offset of the bucket of the four bytes in le_word: quad_hash
// times the bucket's size, with one shift and one mask.
inline unsigned bucket_offset(uint32_t le_word)
{
    return ((le_word * 2654435761u) >> (32 - DEFLATE_HASH_BITS - 2)) & ((DEFLATE_HASH_SIZE - 1) << 2);
}

inline bucket_word *bucket_at(bucket_word *buckets, unsigned offset)
{
    return reinterpret_cast<bucket_word *>(reinterpret_cast<char *>(buckets) + offset);
}

// Searches and records the positions from pos to stop, where the block has
// room for a symbol at each: with the full lookahead, or (Tail) up to end,
// the end of the input. Returns the position after the last symbol.
template <bool Tail>
unsigned search_positions(block_recorder &block, bucket_word *buckets, const unsigned char *window, unsigned pos,
                          unsigned stop, unsigned end, unsigned tag)
{
    uint32_t word = load_le32(window + pos);
    unsigned offset = bucket_offset(word);
    do {
        bucket_word *const b = bucket_at(buckets, offset);
        const uint32_t entries = *b;
        *b = entries >> ENTRY_BITS | (pos + tag) << ENTRY_BITS;
        const unsigned first = (entries >> ENTRY_BITS) ^ tag, second = (entries & 0xffff) ^ tag;
        // The next position's bucket is fetched while this one is decided.
        const uint32_t this_word = word;
        word = load_le32(window + pos + 1);
        offset = bucket_offset(word);
        __builtin_prefetch(bucket_at(buckets, offset));
        unsigned max = DEFLATE_MAX_MATCH;
        if (Tail) {
            max = end - pos < max ? end - pos : max;
            if (max < 4) {
                block.literal(this_word & 0xff);
                pos++;
                continue;
            }
        }
        // A candidate counts when it is at most DEFLATE_MAX_DIST bytes back
        // and its first four bytes are those at pos. An entry is a window
        // position whatever it holds (0 for none, or a stale one), so its
        // bytes can be read, and it can only give a true match. Most
        // positions give a literal: one branch decides it, both candidates
        // tested without one.
        const bool first_matches = (pos - first - 1 < DEFLATE_MAX_DIST) & (load_le32(window + first) == this_word);
        const bool second_matches = (pos - second - 1 < DEFLATE_MAX_DIST) & (load_le32(window + second) == this_word);
        if (!(first_matches | second_matches)) {
            block.literal(this_word & 0xff);
            pos++;
            continue;
        }
        unsigned length = 0, distance = 0;
        if (first_matches) {
            length = 4 + common_length(window + first + 4, window + pos + 4, max - 4);
            distance = pos - first;
        }
        if (second_matches && length < FAST_NICE_LENGTH) {
            const unsigned l = 4 + common_length(window + second + 4, window + pos + 4, max - 4);
            if (l > length) {
                length = l;
                distance = pos - second;
            }
        }
        block.match(distance, length);
        // The positions inside the match enter their buckets, while the
        // bucket of the position after it is fetched.
        const unsigned match_end = pos + length;
        word = load_le32(window + match_end);
        offset = bucket_offset(word);
        __builtin_prefetch(bucket_at(buckets, offset));
        uint32_t entry = (pos + tag) << ENTRY_BITS;
        while (++pos != match_end) {
            entry += 1u << ENTRY_BITS;
            bucket_word *const m = bucket_at(buckets, bucket_offset(load_le32(window + pos)));
            *m = *m >> ENTRY_BITS | entry;
        }
    } while (pos <= stop);
    return pos;
}

}  // namespace

void compress_input_fast(compressor_state &s)
{
    const unsigned char *const window = s.window_bytes;
    bucket_word *const buckets = reinterpret_cast<bucket_word *>(s.chain_links);
    block_recorder block(s);
    for (;;) {
        while (s.bytes_ahead < DEFLATE_LOOKAHEAD && !s.input_done)
            refill_window(s);
        if (s.bytes_ahead == 0)
            break;
        unsigned pos = s.scan_pos;
        const unsigned end = pos + s.bytes_ahead;
        // This pass searches the positions with the full lookahead, or all
        // that are left at the end of the input, in runs that cannot fill
        // the block before their last position (a symbol takes at least one
        // position); the block ends where it fills, as with a test at every
        // symbol.
        const unsigned last = s.input_done ? end - 1 : end - DEFLATE_LOOKAHEAD;
        do {
            const unsigned room = block.room();
            const unsigned stop = last - pos < room ? last : pos + room - 1;
            pos = s.input_done ? search_positions<true>(block, buckets, window, pos, stop, end, s.bucket_tag)
                               : search_positions<false>(block, buckets, window, pos, stop, end, s.bucket_tag);
            if (block.room() == 0)
                block.close(pos);
        } while (pos <= last);
        s.scan_pos = pos;
        s.bytes_ahead = end - pos;
    }
    block.hand_back();
    close_block(s, s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr,
                s.scan_pos - static_cast<uint32_t>(s.block_origin), 1);
    s.block_origin = static_cast<int32_t>(s.scan_pos);
}
