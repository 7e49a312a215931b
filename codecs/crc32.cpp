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
// The three further slices (3 KiB) are filled on first use. Long data takes
// eight bytes through five lookups of 13 bits instead (see crc_wide): under
// three MIPS32 instructions a byte.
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

#ifndef STROVEK_NO_CRC_WIDE_TABLES
// Long data goes eight bytes at a time through five lookups: the register
// XOR the first word, with the second word above it, is a 64-bit value cut
// into fields of 13, 13, 13, 13 and 12 bits, each through a table of the
// register after eight bytes holding only that field (the update is linear,
// so the five results XOR together). The tables (144 KiB) are filled once,
// when long data has gone through the slices long enough to pay for them, so
// short runs never fill them. Each table starts at a multiple of 32 KiB: an
// entry's address is then the table's with the field inserted above bit 1,
// which MIPS32r2 does in one instruction (ins), so a lookup is one or two
// instructions and a load, about 2.8 instructions a byte in all.
constexpr size_t WIDE_MIN_LENGTH = 4096;
constexpr unsigned WIDE_FIELDS = 5, WIDE_FIELD_BITS = 13;
constexpr uint32_t WIDE_TABLE_BYTES = 4u << WIDE_FIELD_BITS;
// Long data that goes through the slices before the tables are filled:
// about what filling them costs over what they save a byte.
constexpr uint32_t WIDE_FILL_AFTER = 32768;
const uint32_t *wide_tables;
uint32_t wide_credit = WIDE_FILL_AFTER;

// The register after the eight bytes of message, from a zero register.
uint32_t crc_of_message(uint64_t message, const uint32_t *table)
{
    unsigned char bytes[8];
    for (unsigned i = 0; i < 8; i++)
        bytes[i] = static_cast<unsigned char>(message >> (8 * i));
    return crc_bytes(0, bytes, 8, table);
}

// Field f covers bits 13f to 13f + 12 of the message (the last one 12
// bits). The entry of i XOR j is the XOR of their entries, so each table is
// filled from its single-bit entries, doubling.
__attribute__((noinline)) void fill_wide(const uint32_t *table)
{
    unsigned char *block = static_cast<unsigned char *>(xmalloc((WIDE_FIELDS + 1) * WIDE_TABLE_BYTES));
    uint32_t *wide = reinterpret_cast<uint32_t *>(block + (-reinterpret_cast<uintptr_t>(block) & (WIDE_TABLE_BYTES - 1)));
    wide_tables = wide;
    for (unsigned field = 0; field < WIDE_FIELDS; field++, wide += WIDE_TABLE_BYTES / 4) {
        const unsigned start = field * WIDE_FIELD_BITS, bits = start + WIDE_FIELD_BITS > 64 ? 64 - start : WIDE_FIELD_BITS;
        wide[0] = 0;
        for (unsigned bit = 0; bit < bits; bit++) {
            const uint32_t half = 1u << bit, single = crc_of_message(uint64_t{1} << (start + bit), table);
            if (half < 4) {
                for (uint32_t i = 0; i < half; i++)
                    wide[half + i] = single ^ wide[i];
                continue;
            }
            // Four entries a step: the loop's own steps cost less per entry.
            for (uint32_t i = 0; i < half; i += 4) {
                wide[half + i] = single ^ wide[i];
                wide[half + i + 1] = single ^ wide[i + 1];
                wide[half + i + 2] = single ^ wide[i + 2];
                wide[half + i + 3] = single ^ wide[i + 3];
            }
        }
    }
}

// The entry of the table at `base` (a multiple of 32 KiB) for the low
// `Bits` bits of field. The base is the caller's register, rewritten in
// place, so no copy of it is made per lookup.
template <unsigned Bits>
inline uint32_t wide_entry(uintptr_t &base, uint32_t field)
{
#if defined(__mips_isa_rev) && __mips_isa_rev >= 2
    __asm__("ins %0, %1, 2, %2" : "+r"(base) : "r"(field), "i"(Bits));
    return *reinterpret_cast<const uint32_t *>(base);
#else
    return reinterpret_cast<const uint32_t *>(base)[field & ((1u << Bits) - 1)];
#endif
}

// Eight-byte steps over words (aligned) while at least 32 bytes are left;
// returns the register, with words and length moved past what it took.
__attribute__((noinline)) uint32_t crc_wide(uint32_t crc, const uint32_t *&words, size_t &length)
{
    const uintptr_t tables = reinterpret_cast<uintptr_t>(wide_tables);
    uintptr_t base0 = tables, base1 = tables + WIDE_TABLE_BYTES, base2 = tables + 2 * WIDE_TABLE_BYTES,
              base3 = tables + 3 * WIDE_TABLE_BYTES, base4 = tables + 4 * WIDE_TABLE_BYTES;
    auto step = [&](const uint32_t *pair) __attribute__((always_inline)) {
        uint32_t low = pair[0], high = pair[1];
        if constexpr (!TARGET_IS_LITTLE_ENDIAN) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        low ^= crc;
        // Field 2 takes the low word's last 6 bits and the high word's first 7.
        uint32_t straddling = low >> 26;
#if defined(__mips_isa_rev) && __mips_isa_rev >= 2
        __asm__("ins %0, %1, 6, 7" : "+r"(straddling) : "r"(high));
#else
        straddling |= high << 6;
#endif
        crc = wide_entry<13>(base0, low) ^ wide_entry<13>(base1, low >> 13) ^ wide_entry<13>(base2, straddling) ^
              wide_entry<13>(base3, high >> 7) ^ wide_entry<12>(base4, high >> 20);
    };
    const uint32_t *const end = words + (length / 32) * 8;
    // Four steps a round, so that the loop's own instructions count for little.
#pragma GCC unroll 1
    for (const uint32_t *p = words; p != end; p += 8) {
        step(p);
        step(p + 2);
        step(p + 4);
        step(p + 6);
    }
    length -= (length / 32) * 32;
    words = end;
    return crc;
}
#endif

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
#ifndef STROVEK_NO_CRC_WIDE_TABLES
        if (length >= WIDE_MIN_LENGTH) {
            if (!wide_tables && wide_credit <= length)
                fill_wide(table);
            if (wide_tables)
                crc = crc_wide(crc, words, length);
            else
                wide_credit -= static_cast<uint32_t>(length);
        }
#endif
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
