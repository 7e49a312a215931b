// One bzip2 block: header, symbol map, selectors, Huffman tables, symbol
// decoding with the zero-run coding and move-to-front, and the set-up of the
// inverse Burrows-Wheeler transform.
#include "bunzip_bits.h"
#include "bzip2_format.h"

#include <array>
#include <limits.h>
#include <string.h>

namespace {

// The two symbols of the zero-run coding: bijective base-2 digits of a run
// length, least significant first (RUNA weighs 1, RUNB 2, times the position).
constexpr int RUNA = 0, RUNB = 1;
// A selector picks the Huffman group of this many symbols.
constexpr int SYMBOLS_PER_SELECTOR = 50;

// The executable holds the distances packed at 10 bits each (all are below
// 1024): 640 bytes instead of 1024.
constexpr int RANDOM_DISTANCE_BITS = 10;
consteval bool random_distances_fit()
{
    for (uint16_t distance : bzip2::RANDOM_DISTANCES) {
        if (distance < 2 || distance >= 1 << RANDOM_DISTANCE_BITS)
            return false;
    }
    return true;
}
static_assert(random_distances_fit());
using packed_distances = std::array<uint8_t, bzip2::RANDOM_DISTANCE_COUNT * RANDOM_DISTANCE_BITS / 8>;
consteval packed_distances pack_random_distances()
{
    packed_distances packed{};
    for (int i = 0; i < bzip2::RANDOM_DISTANCE_COUNT; i++) {
        for (int bit = 0; bit < RANDOM_DISTANCE_BITS; bit++) {
            int at = i * RANDOM_DISTANCE_BITS + bit;
            if (bzip2::RANDOM_DISTANCES[i] >> bit & 1)
                packed[at / 8] = static_cast<uint8_t>(packed[at / 8] | 1 << at % 8);
        }
    }
    return packed;
}
constexpr auto PACKED_RANDOM_DISTANCES = pack_random_distances();
static_assert(PACKED_RANDOM_DISTANCES.size() == 640);

int random_distance(int i)
{
    int at = i * RANDOM_DISTANCE_BITS;
    // Two bytes hold the 10 bits (the last distance ends in the last byte).
    unsigned two = PACKED_RANDOM_DISTANCES[at / 8] | PACKED_RANDOM_DISTANCES[at / 8 + 1] << 8;
    return static_cast<int>(two >> at % 8 & ((1u << RANDOM_DISTANCE_BITS) - 1));
}

// Flips the randomised bytes back, following the block in output order from
// its first byte (the entry that the origin's entry leads to).
void undo_randomisation(uint32_t *block, int origin, int count)
{
    int distance_index = 0;
    int flip_at = random_distance(0) - 2;
    uint32_t pos = block[origin] >> 8;
    for (int k = 0; k < count && flip_at < count; k++) {
        if (k == flip_at) {
            block[pos] ^= 1;
            distance_index = (distance_index + 1) % bzip2::RANDOM_DISTANCE_COUNT;
            flip_at += random_distance(distance_index);
        }
        pos = block[pos] >> 8;
    }
}

// Per-block working data, kept on the stack.
struct block_work {
    unsigned char symbol_to_byte[256]; // the byte values present, in order
    unsigned char mtf[256];            // move-to-front list of symbol_to_byte indexes
    int symbol_count;                  // RUNA, RUNB, the move-to-front positions, end of block
    int group_count;
    int selector_count;
};

void read_symbol_map(bunzip_state *state, block_work &work)
{
    // 16 bits for the ranges of 16 byte values, then 16 bits per range present;
    // most significant bit first, for the lowest values.
    int used = 0;
    uint32_t ranges = bunzip_get_bits(state, 16);
    for (int range = 0; range < 16; range++) {
        if (!(ranges & (0x8000u >> range)))
            continue;
        uint32_t values = bunzip_get_bits(state, 16);
        for (int v = 0; v < 16; v++) {
            if (values & (0x8000u >> v))
                work.symbol_to_byte[used++] = static_cast<unsigned char>(range * 16 + v);
        }
    }
    work.symbol_count = used + 2;
}

void read_selectors(bunzip_state *state, block_work &work)
{
    work.group_count = static_cast<int>(bunzip_get_bits(state, 3));
    if (work.group_count < 2 || work.group_count > BUNZIP_MAX_GROUPS)
        bunzip_fail(state, BUNZIP_DATA_ERROR);
    // 15 bits, so at most 32767 selectors: selectors[] holds them all.
    work.selector_count = static_cast<int>(bunzip_get_bits(state, 15));
    if (work.selector_count == 0)
        bunzip_fail(state, BUNZIP_DATA_ERROR);

    // Each selector is a unary move-to-front position among the groups.
    unsigned char group_mtf[BUNZIP_MAX_GROUPS] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < work.selector_count; i++) {
        int position = 0;
        while (bunzip_get_bits(state, 1)) {
            if (++position >= work.group_count)
                bunzip_fail(state, BUNZIP_DATA_ERROR);
        }
        unsigned char group = group_mtf[position];
        for (; position > 0; position--)
            group_mtf[position] = group_mtf[position - 1];
        group_mtf[0] = group;
        state->selectors[i] = group;
    }
}

// Canonical decoding tables from the code lengths. pp never exceeds
// 258 << 20, so the int arithmetic cannot overflow even for lengths that
// describe no valid code.
void build_group(huff_group &group, const unsigned char *lengths, int symbol_count)
{
    int length_count[BUNZIP_MAX_CODE_BITS + 1] = {};
    int min_len = BUNZIP_MAX_CODE_BITS, max_len = 1;
    for (int s = 0; s < symbol_count; s++) {
        length_count[lengths[s]]++;
        if (lengths[s] < min_len)
            min_len = lengths[s];
        if (lengths[s] > max_len)
            max_len = lengths[s];
    }
    int at = 0;
    for (int len = min_len; len <= max_len; len++) {
        for (int s = 0; s < symbol_count; s++) {
            if (lengths[s] == len)
                group.perm[at++] = s;
        }
    }
    int pp = 0, shorter = 0;
    for (int len = min_len; len < max_len; len++) {
        pp += length_count[len];
        group.limit[len - 1] = (pp << (max_len - len)) - 1;
        pp <<= 1;
        shorter += length_count[len];
        group.base[len] = pp - shorter;
    }
    group.limit[max_len - 1] = pp + length_count[max_len] - 1;
    group.limit[max_len] = INT_MAX;
    group.base[min_len - 1] = 0;
    group.min_len = min_len;
    group.max_len = max_len;
}

void read_code_lengths(bunzip_state *state, const block_work &work)
{
    unsigned char lengths[BUNZIP_MAX_SYMBOLS];
    for (int g = 0; g < work.group_count; g++) {
        // A starting length, then per symbol: "0" keeps the length, "10"
        // lengthens and "11" shortens it before the symbol goes on.
        int len = static_cast<int>(bunzip_get_bits(state, 5));
        for (int s = 0; s < work.symbol_count; s++) {
            for (;;) {
                if (len < 1 || len > BUNZIP_MAX_CODE_BITS)
                    bunzip_fail(state, BUNZIP_DATA_ERROR);
                uint32_t two = bunzip_get_bits(state, 2);
                if (two < 2) {
                    state->bit_count++; // only the 0 was this symbol's
                    break;
                }
                len += two == 2 ? 1 : -1;
            }
            lengths[s] = static_cast<unsigned char>(len);
        }
        build_group(state->groups[g], lengths, work.symbol_count);
    }
}

// One Huffman symbol: max_len bits are looked at, the code's own length
// consumed. Bytes are taken straight into the bit buffer; a valid stream
// always has the 80-bit end marker after its last symbol, so input that ends
// before max_len bits are held is an early end (bunzip_refill leaves there).
int decode_symbol(bunzip_state *state, const huff_group &group, int symbol_count)
{
    int max_len = group.max_len;
    while (state->bit_count < max_len) {
        if (state->in_pos >= state->in_len)
            bunzip_refill(state);
        state->bit_buffer = (state->bit_buffer << 8) | state->in_data[state->in_pos++];
        state->bit_count += 8;
    }
    int value = static_cast<int>((state->bit_buffer >> (state->bit_count - max_len)) & ((1u << max_len) - 1));
    int len = group.min_len;
    while (value > group.limit[len - 1])
        len++;
    if (len > max_len)
        bunzip_fail(state, BUNZIP_DATA_ERROR);
    state->bit_count -= len;
    int index = (value >> (max_len - len)) - group.base[len - 1];
    // Tables from build_group keep every index among the symbols of its
    // length; the check keeps perm from being read past the symbols in use
    // whatever the lengths.
    if (index < 0 || index >= symbol_count)
        bunzip_fail(state, BUNZIP_DATA_ERROR);
    return group.perm[index];
}

// Symbols to block entries (one byte value each); returns the entry count and
// counts each byte value.
int decode_block(bunzip_state *state, block_work &work, int *byte_count)
{
    const int block_size = state->block_size;
    uint32_t *block = state->block_buf;
    const int end_of_block = work.symbol_count - 1;
    for (int i = 0; i < 256; i++)
        work.mtf[i] = static_cast<unsigned char>(i);

    int count = 0;
    int run = 0, weight = 0; // weight 0: no run pending
    int selector = 0, left_in_group = 0;
    const huff_group *group = nullptr;
    for (;;) {
        if (left_in_group == 0) {
            if (selector >= work.selector_count)
                bunzip_fail(state, BUNZIP_DATA_ERROR);
            group = &state->groups[state->selectors[selector++]];
            left_in_group = SYMBOLS_PER_SELECTOR;
        }
        left_in_group--;
        int symbol = decode_symbol(state, *group, work.symbol_count);

        if (symbol == RUNA || symbol == RUNB) {
            if (weight == 0) {
                run = 0;
                weight = 1;
            }
            run += symbol == RUNA ? weight : 2 * weight;
            // Held at block_size, a run stays too long for the block without
            // overflowing however many digits follow.
            if (run > block_size)
                run = block_size;
            if (weight < block_size)
                weight <<= 1;
            continue;
        }
        if (weight) {
            weight = 0;
            if (count + run >= block_size)
                bunzip_fail(state, BUNZIP_DATA_ERROR);
            unsigned char byte = work.symbol_to_byte[work.mtf[0]];
            byte_count[byte] += run;
            while (run-- > 0)
                block[count++] = byte;
        }
        if (symbol == end_of_block)
            return count;

        if (count >= block_size)
            bunzip_fail(state, BUNZIP_DATA_ERROR);
        // Symbol k is move-to-front position k - 1; positions below the
        // number of bytes in use only ever hold indexes of bytes in use.
        int position = symbol - 1;
        unsigned char index = work.mtf[position];
        memmove(work.mtf + 1, work.mtf, position);
        work.mtf[0] = index;
        unsigned char byte = work.symbol_to_byte[index];
        byte_count[byte]++;
        block[count++] = byte;
    }
}

} // namespace

bool bunzip_read_block(bunzip_state *state)
{
    uint32_t magic_high = bunzip_get_bits(state, 24);
    uint32_t magic_low = bunzip_get_bits(state, 24);
    state->expected_crc = bunzip_get_bits(state, 32);
    if (magic_high == bzip2::END_MAGIC_HIGH && magic_low == bzip2::END_MAGIC_LOW)
        return false;
    if (magic_high != bzip2::BLOCK_MAGIC_HIGH || magic_low != bzip2::BLOCK_MAGIC_LOW)
        bunzip_fail(state, BUNZIP_NOT_BZIP);
    bool randomised = bunzip_get_bits(state, 1);
    int origin = static_cast<int>(bunzip_get_bits(state, 24));
    if (origin > state->block_size)
        bunzip_fail(state, BUNZIP_DATA_ERROR);

    block_work work;
    read_symbol_map(state, work);
    read_selectors(state, work);
    read_code_lengths(state, work);
    int byte_count[256] = {};
    int count = decode_block(state, work, byte_count);

    // Inverse transform: the entries of each byte value, in order, follow
    // one another in the sorted first column; entry i's successor goes into
    // bits 8-31 of the entry at i's place in that column.
    uint32_t *block = state->block_buf;
    int position = 0;
    for (int b = 0; b < 256; b++) {
        int n = byte_count[b];
        byte_count[b] = position;
        position += n;
    }
    for (int i = 0; i < count; i++) {
        unsigned byte = block[i] & 0xff;
        block[byte_count[byte]++] |= static_cast<uint32_t>(i) << 8;
    }
    if (count > 0) {
        if (origin >= count)
            bunzip_fail(state, BUNZIP_DATA_ERROR);
        if (randomised)
            undo_randomisation(block, origin, count);
        state->out_byte = static_cast<int>(block[origin] & 0xff);
        state->out_pos = static_cast<int>(block[origin] >> 8);
    }
    state->copies_left = 0;
    state->run_countdown = 5;
    state->block_crc = 0xFFFFFFFFu;
    state->block_left = count;
    return true;
}
