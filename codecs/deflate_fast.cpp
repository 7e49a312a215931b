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
// the input arrives. Symbols are recorded in place, as record_symbol would,
// without the estimates that end a block early.
#include "deflate.h"
#include "deflate_common_length.h"

// The buckets must fit below the heads that the chains use.
static_assert(2 * DEFLATE_HASH_SIZE <= DEFLATE_WINDOW_BUFFER);

namespace {

// A match ends a search once it is this long: the second candidate could
// not give much more.
constexpr unsigned FAST_NICE_LENGTH = 32;

// The current block's symbols, their count and the buffers kept in
// registers between the state's copies (a byte store could be changing any
// field of the state, as far as the compiler knows); the tables inside the
// state are reached from its address, which leaves registers for the loop.
struct block_recorder {
    compressor_state &s;
    uint8_t *const lit_buf;
    uint16_t *const dist_buf;
    const unsigned limit;
    unsigned count;
    unsigned dists;

    explicit block_recorder(compressor_state &state)
        : s(state), lit_buf(state.lit_buf), dist_buf(state.dist_buf), limit(state.level.block_symbols),
          count(static_cast<unsigned>(state.sym_count)), dists(static_cast<unsigned>(state.dist_count))
    {
    }

    void literal(unsigned byte)
    {
        lit_buf[count] = static_cast<uint8_t>(byte);
        s.lit_tree[byte].freq++;
        count++;
    }

    void match(unsigned distance, unsigned length)
    {
        const unsigned v = distance - 1, value = length - DEFLATE_MIN_MATCH;
        lit_buf[count] = static_cast<uint8_t>(value);
        dist_buf[dists++] = static_cast<uint16_t>(v);
        s.lit_tree[257 + s.len_code_of[value]].freq++;
        s.dist_tree[dist_code(s, v)].freq++;
        s.flag_bytes[count / 8] |= static_cast<uint8_t>(1u << (count % 8));
        count++;
    }

    // Writes the block, which ends at scan_pos, and starts the next.
    void close(unsigned scan_pos)
    {
        s.scan_pos = scan_pos;
        s.sym_count = static_cast<int>(count);
        s.dist_count = static_cast<int>(dists);
        close_block(s, s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr,
                    scan_pos - static_cast<uint32_t>(s.block_origin), 0);
        s.block_origin = static_cast<int32_t>(scan_pos);
        count = dists = 0;
    }

    void hand_back()
    {
        s.sym_count = static_cast<int>(count);
        s.dist_count = static_cast<int>(dists);
    }
};

// Enters pos in its bucket, the older entry moving to the second way.
inline void insert_in_bucket(uint16_t *buckets, const unsigned char *window, unsigned pos, unsigned tag)
{
    uint16_t *b = buckets + 2 * quad_hash(load_le32(window + pos));
    b[1] = b[0];
    b[0] = static_cast<uint16_t>(pos ^ tag);
}

// Searches and records the positions from pos to stop, where the block has
// room for a symbol at each: with the full lookahead, or (Tail) up to end,
// the end of the input. Returns the position after the last symbol.
template <bool Tail>
unsigned search_positions(block_recorder &block, uint16_t *buckets, const unsigned char *window, unsigned pos,
                          unsigned stop, unsigned end, unsigned tag)
{
    do {
        const uint32_t word = load_le32(window + pos);
        uint16_t *b = buckets + 2 * quad_hash(word);
        const unsigned first = b[0] ^ tag, second = b[1] ^ tag;
        b[1] = b[0];
        b[0] = static_cast<uint16_t>(pos ^ tag);
        unsigned max = DEFLATE_MAX_MATCH;
        if (Tail) {
            max = end - pos < max ? end - pos : max;
            if (max < 4) {
                block.literal(word & 0xff);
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
        const bool first_matches = (pos - first - 1 < DEFLATE_MAX_DIST) & (load_le32(window + first) == word);
        const bool second_matches = (pos - second - 1 < DEFLATE_MAX_DIST) & (load_le32(window + second) == word);
        if (!(first_matches | second_matches)) {
            block.literal(word & 0xff);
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
        const unsigned match_end = pos + length;
        while (++pos != match_end)
            insert_in_bucket(buckets, window, pos, tag);
    } while (pos <= stop);
    return pos;
}

}  // namespace

void compress_input_fast(compressor_state &s)
{
    const unsigned char *const window = s.window_bytes;
    uint16_t *const buckets = s.chain_links;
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
            const unsigned room = block.limit - block.count;
            const unsigned stop = last - pos < room ? last : pos + room - 1;
            pos = s.input_done ? search_positions<true>(block, buckets, window, pos, stop, end, s.bucket_tag)
                               : search_positions<false>(block, buckets, window, pos, stop, end, s.bucket_tag);
            if (block.count == block.limit)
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
