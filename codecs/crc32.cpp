// CRC-32, table-driven, in both bit orders.
//
// The reflected form (gzip, RFC 1952) shifts right and uses the bit-reversed
// polynomial 0xEDB88320; the normal form (bzip2) shifts left with 0x04C11DB7.
// One table lookup, one shift and two XORs per byte.
//
// Long data is taken four bytes at a time ("slicing by four"): the register
// XOR the next little-endian word is a 32-bit value whose four bytes each
// still have to pass through 4, 3, 2 and 1 table steps; slice k of the table
// is the byte table run k + 1 times (entry i: the register after i and k
// zero bytes), so the four lookups are independent and their XOR is the
// register after the word. Each lookup is an index already scaled to bytes
// (one shift and one mask), an add and a load: about five instructions per
// byte on MIPS32, against about ten for a table step of its own. The words
// are loaded aligned; a few bytes before and after go through the byte table.
// The three further slices (3 KiB) are filled on first use. Data of 4 KiB and
// more takes each word through three lookups of 11, 11 and 10 bits instead
// (20 KiB of tables, see crc_word_wide): about four instructions a byte.
//
// On x86-64 processors with carry-less multiplication (PCLMULQDQ, looked up
// once at run time with CPUID), long data is folded instead: four 128-bit accumulators
// each stand for the data read so far, and moving one of them 64 bytes on is
// a multiplication by x^512 mod P, done as two 64x64-bit carry-less products
// with constants reduced mod P (so they have 32 bits). What is left is one
// 128-bit value congruent mod P to everything before it; run through the
// byte table from a zero register it gives the same register as the data it
// stands for, and the last few bytes follow through the table.
#include "crc32.h"

#include "cpu_features.h"
#include "machine_word.h"
#include "xfuncs.h"

#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

uint32_t *global_crc32_table;

uint32_t *crc32_filltable(uint32_t *table, int endian)
{
    if (!table)
        table = static_cast<uint32_t *>(xmalloc(256 * sizeof *table));
    // Only the entries of single bits are shifted out eight times; the
    // update is linear, so entry i XOR j is entry i XOR entry j, and the
    // other entries follow by doubling.
    table[0] = 0;
    for (uint32_t half = 1; half < 256; half <<= 1) {
        uint32_t c;
        if (endian) {
            c = half << 24;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        } else {
            c = half;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        for (uint32_t i = 0; i < half; i++)
            table[half + i] = c ^ table[i];
    }
    return table;
}

namespace {

constexpr uint32_t REFLECTED_POLY = 0xEDB88320u;

#if defined(__x86_64__)
// a * b mod P, both in reflected form (bit 31 is the coefficient of x^0).
constexpr uint32_t multiply_mod_poly(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 0x80000000u; m; m >>= 1) {
        product ^= (a & m) ? b : 0;
        b = (b >> 1) ^ ((b & 1) ? REFLECTED_POLY : 0);
    }
    return product;
}

// x^(8 * n) mod P in reflected form: the factor that moves a register over
// n more bytes.
constexpr uint32_t x_pow_8n(uint32_t n)
{
    uint32_t result = 0x80000000u;      // x^0
    uint32_t square = 0x00800000u;      // x^8
    for (; n; n >>= 1) {
        if (n & 1)
            result = multiply_mod_poly(result, square);
        square = multiply_mod_poly(square, square);
    }
    return result;
}

// Appending four zero bytes multiplies by x^32 mod P, which is P's low terms.
static_assert(x_pow_8n(4) == 0xEDB88320u);

// x^n mod P, for any n.
constexpr uint32_t x_pow(uint32_t n)
{
    uint32_t result = x_pow_8n(n / 8);
    for (uint32_t i = 0; i < n % 8; i++)
        result = multiply_mod_poly(result, 0x40000000u);   // x^1
    return result;
}
static_assert(x_pow(32) == 0xEDB88320u && x_pow(8) == 0x00800000u);
#endif

// A few bytes at either end of the words: kept small, out of line and not
// unrolled.
__attribute__((noinline)) uint32_t crc_bytes(uint32_t crc, const unsigned char *bytes, size_t length,
                                             const uint32_t *table)
{
#pragma GCC unroll 1
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

// Slices 1 to 3 of the reflected table; slice 0 is the caller's table.
uint32_t later_slices[3][256];
bool slices_filled;

void fill_slices(const uint32_t *table)
{
    const uint32_t *previous = table;
    for (auto &slice : later_slices) {
        for (unsigned i = 0; i < 256; i++)
            slice[i] = (previous[i] >> 8) ^ table[previous[i] & 0xff];
        previous = slice;
    }
    slices_filled = true;
}

// The entry of a slice at an index already multiplied by the entry size.
inline uint32_t at_offset(const uint32_t *slice, uint32_t byte_offset)
{
    return *reinterpret_cast<const uint32_t *>(reinterpret_cast<const unsigned char *>(slice) + byte_offset);
}

// One word: its bytes through slices 3, 2, 1 and 0 in memory order.
inline uint32_t crc_word(uint32_t crc, const uint32_t *words, const uint32_t *slice0)
{
    uint32_t word = *words;   // aligned: one load
    if constexpr (!TARGET_IS_LITTLE_ENDIAN)
        word = __builtin_bswap32(word);
    crc ^= word;
    return at_offset(later_slices[2], (crc << 2) & 0x3fc) ^ at_offset(later_slices[1], (crc >> 6) & 0x3fc) ^
           at_offset(later_slices[0], (crc >> 14) & 0x3fc) ^ at_offset(slice0, (crc >> 22) & 0x3fc);
}

// Long data goes a word at a time through three lookups instead of four:
// the register XOR the word, split into bits 0-10, 11-21 and 22-31, each
// through a table of the register after a word holding only those bits (the
// update is linear, so the three results XOR together). About four MIPS32
// instructions a byte, for 20 KiB of tables, filled from the slices on the
// first long update; below WIDE_MIN_LENGTH the slices serve, so short data
// never pays for the filling.
constexpr size_t WIDE_MIN_LENGTH = 4096;
uint32_t wide_low[2048], wide_middle[2048], wide_high[1024];
bool wide_filled;

inline uint32_t crc_of_word(uint32_t word, const uint32_t *slice0)
{
    return later_slices[2][word & 0xff] ^ later_slices[1][(word >> 8) & 0xff] ^ later_slices[0][(word >> 16) & 0xff] ^
           slice0[word >> 24];
}

// The update is linear: the entry of i XOR j is the XOR of their entries, so
// each table is filled from its single-bit entries, doubling.
void fill_wide_table(uint32_t *wide, unsigned bits, unsigned shift, const uint32_t *table)
{
    wide[0] = 0;
    for (unsigned bit = 0; bit < bits; bit++) {
        const uint32_t half = 1u << bit, single = crc_of_word(half << shift, table);
        if (half < 4) {
            for (uint32_t i = 0; i < half; i++)
                wide[half + i] = single ^ wide[i];
            continue;
        }
        // Four entries a step: the loop's own steps cost less per entry.
        const uint32_t *from = wide;
        for (uint32_t *to = wide + half; to != wide + 2 * half; to += 4, from += 4) {
            to[0] = single ^ from[0];
            to[1] = single ^ from[1];
            to[2] = single ^ from[2];
            to[3] = single ^ from[3];
        }
    }
}

void fill_wide(const uint32_t *table)
{
    fill_wide_table(wide_low, 11, 0, table);
    fill_wide_table(wide_middle, 11, 11, table);
    fill_wide_table(wide_high, 10, 22, table);
    wide_filled = true;
}

inline uint32_t crc_word_wide(uint32_t crc, const uint32_t *words)
{
    uint32_t word = *words;
    if constexpr (!TARGET_IS_LITTLE_ENDIAN)
        word = __builtin_bswap32(word);
    crc ^= word;
    return at_offset(wide_low, (crc << 2) & 0x1ffc) ^ at_offset(wide_middle, (crc >> 9) & 0x1ffc) ^
           at_offset(wide_high, (crc >> 20) & 0xffc);
}

#if defined(__x86_64__)
// Below this, the set-up and the final table steps of folding cost more
// than they save.
constexpr size_t MIN_FOLD_LENGTH = 256;

// The factor that moves a 64-bit half a given number of bits on. A 128-bit
// value loaded from memory holds the message bits reflected: bit k of it is
// the coefficient of x^(127 - k). A carry-less product of two such 64-bit
// halves comes out one place short (its bit k stands for x^(126 - k)), so
// the factor is x^(n - 1); reduced mod P it has 32 bits, which go in the high
// half of the 64-bit operand.
constexpr uint64_t fold_factor(uint32_t n)
{
    return static_cast<uint64_t>(x_pow(n - 1)) << 32;
}

// Moves a 128-bit accumulator on by `distance` bits: its first 64 bits (the
// higher powers) by distance + 64, the others by distance.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i factors)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, factors, 0x00), _mm_clmulepi64_si128(x, factors, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint32_t crc_fold(uint32_t crc, const unsigned char *bytes, size_t length,
                                                          const uint32_t *table)
{
    const __m128i by_64_bytes = _mm_set_epi64x(static_cast<long long>(fold_factor(512)),
                                               static_cast<long long>(fold_factor(512 + 64)));
    const __m128i by_16_bytes = _mm_set_epi64x(static_cast<long long>(fold_factor(128)),
                                               static_cast<long long>(fold_factor(128 + 64)));
    auto load = [](const unsigned char *p) __attribute__((always_inline)) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    // The register enters as the first four message bytes XORed with it.
    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
    bytes += 64;
    length -= 64;
    while (length >= 64) {
        x0 = _mm_xor_si128(fold(x0, by_64_bytes), load(bytes));
        x1 = _mm_xor_si128(fold(x1, by_64_bytes), load(bytes + 16));
        x2 = _mm_xor_si128(fold(x2, by_64_bytes), load(bytes + 32));
        x3 = _mm_xor_si128(fold(x3, by_64_bytes), load(bytes + 48));
        bytes += 64;
        length -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, by_16_bytes), x1);
    x = _mm_xor_si128(fold(x, by_16_bytes), x2);
    x = _mm_xor_si128(fold(x, by_16_bytes), x3);
    while (length >= 16) {
        x = _mm_xor_si128(fold(x, by_16_bytes), load(bytes));
        bytes += 16;
        length -= 16;
    }
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest), x);
    return crc32_block_portable(crc32_block_portable(0, rest, 16, table), bytes, length, table);
}
#endif

} // namespace

uint32_t crc32_block_portable(uint32_t crc, const void *buffer, size_t length, const uint32_t *table)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
    if (length >= 16) {
        if (!slices_filled)
            fill_slices(table);
        size_t head = -reinterpret_cast<uintptr_t>(bytes) & 3;
        crc = crc_bytes(crc, bytes, head, table);
        bytes += head;
        length -= head;
        const uint32_t *words = reinterpret_cast<const uint32_t *>(bytes);
        if (length >= WIDE_MIN_LENGTH) {
            if (!wide_filled)
                fill_wide(table);
            // Eight words a round.
            for (; length >= 32; length -= 32, words += 8)
                for (unsigned w = 0; w < 8; w++)
                    crc = crc_word_wide(crc, words + w);
        }
        // Four words a round, so the loop's own steps count for less.
        for (; length >= 16; length -= 16, words += 4)
            crc = crc_word(crc_word(crc_word(crc_word(crc, words, table), words + 1, table), words + 2, table),
                           words + 3, table);
        for (; length >= 4; length -= 4)
            crc = crc_word(crc, words++, table);
        bytes = reinterpret_cast<const unsigned char *>(words);
    }
    return crc_bytes(crc, bytes, length, table);
}

uint32_t crc32_block_endian0(uint32_t crc, const void *buffer, size_t length, const uint32_t *table)
{
#if defined(__x86_64__)
    if (length >= MIN_FOLD_LENGTH && cpu_has_carryless_multiply())
        return crc_fold(crc, static_cast<const unsigned char *>(buffer), length, table);
#endif
    return crc32_block_portable(crc, buffer, length, table);
}
