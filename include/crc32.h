/* Table-driven CRC-32 in the reflected form of gzip and the normal form of
 * bzip2. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Fills table (or a new 256-entry table from xmalloc when null): reflected
 * form with polynomial 0xEDB88320 when endian is 0, normal form with
 * 0x04C11DB7 otherwise. */
uint32_t *crc32_filltable(uint32_t *table, int endian);
/* Reflected-form update; no inversion inside. Where the processor has
 * carry-less multiplication, long buffers are folded with it and the table
 * serves only the last bytes; the result is the same. */
uint32_t crc32_block_endian0(uint32_t crc, const void *buffer, size_t length, const uint32_t *table);
/* The same update through the table alone, on every processor. */
uint32_t crc32_block_portable(uint32_t crc, const void *buffer, size_t length, const uint32_t *table);

/* Reflected table of the compressor, null until gzip fills it. */
extern uint32_t *global_crc32_table;
