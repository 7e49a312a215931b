// CRC-32, table-driven, in both bit orders.
//
// The reflected form (gzip, RFC 1952) shifts right and uses the bit-reversed
// polynomial 0xEDB88320; the normal form (bzip2) shifts left with 0x04C11DB7.
// One table lookup, one shift and two XORs per byte.
#include "crc32.h"

#include "xfuncs.h"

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

uint32_t crc32_block_endian0(uint32_t crc, const void *buffer, size_t length, const uint32_t *table)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc;
}
