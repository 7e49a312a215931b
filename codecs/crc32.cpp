// CRC-32, table-driven, in both bit orders.
//
// The reflected form (gzip, RFC 1952) shifts right and uses the bit-reversed
// polynomial 0xEDB88320; the normal form (bzip2) shifts left with 0x04C11DB7.
// One table lookup, one shift and two XORs per byte.
//
// Long data is taken in groups of twelve equal lanes whose registers are
// updated side by side, so the table lookups of a round overlap instead of
// waiting on one another. The register is linear over GF(2): running it over
// lane B after lane A gives (register after A) * x^(8*|B|) mod P, XOR the
// register of B alone started from zero. The lanes are joined with that
// identity; the factors x^(8*|B|) for the lane sizes are computed at compile
// time.
#include "crc32.h"

#include "xfuncs.h"

#include <string.h>

uint32_t *global_crc32_table;

uint32_t *crc32_filltable(uint32_t *table, int endian)
{
    if (!table)
        table = static_cast<uint32_t *>(xmalloc(256 * sizeof *table));
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c;
        if (endian) {
            c = i << 24;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        } else {
            c = i;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

namespace {

constexpr uint32_t REFLECTED_POLY = 0xEDB88320u;
constexpr unsigned LANES = 12;
// Lanes of 2^5 to 2^11 bytes; shorter data goes through one register.
constexpr unsigned MIN_LANE_LOG = 5, MAX_LANE_LOG = 11;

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

inline uint32_t load_le32(const unsigned char *p)
{
    uint32_t word;
    memcpy(&word, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

// One group of LANES lanes of LANE bytes each, joined onto crc. Each lane
// takes four bytes at once into its register, then four table steps.
template <size_t LANE>
uint32_t crc_lanes(uint32_t crc, const unsigned char *bytes, uint32_t factor, const uint32_t *table)
{
    static_assert(LANE % 4 == 0);
    uint32_t c[LANES] = {crc};
    for (size_t i = 0; i < LANE; i += 4) {
        for (unsigned l = 0; l < LANES; l++)
            c[l] ^= load_le32(bytes + l * LANE + i);
        for (unsigned step = 0; step < 4; step++)
            for (unsigned l = 0; l < LANES; l++)
                c[l] = table[c[l] & 0xff] ^ (c[l] >> 8);
    }
    crc = c[0];
    for (unsigned l = 1; l < LANES; l++)
        crc = multiply_mod_poly(crc, factor) ^ c[l];
    return crc;
}

template <unsigned K>
uint32_t crc_groups(uint32_t crc, const unsigned char *&bytes, size_t &length, const uint32_t *table)
{
    constexpr size_t lane = size_t{1} << K;
    constexpr uint32_t factor = x_pow_8n(lane);
    while (length >= LANES * lane) {
        crc = crc_lanes<lane>(crc, bytes, factor, table);
        bytes += LANES * lane;
        length -= LANES * lane;
    }
    if constexpr (K > MIN_LANE_LOG)
        return crc_groups<K - 1>(crc, bytes, length, table);
    else
        return crc;
}

} // namespace

uint32_t crc32_block_endian0(uint32_t crc, const void *buffer, size_t length, const uint32_t *table)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
    crc = crc_groups<MAX_LANE_LOG>(crc, bytes, length, table);
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc;
}
