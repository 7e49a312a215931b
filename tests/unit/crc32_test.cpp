// CRC-32: the tables of both forms, check values, and the word-at-a-time
// update of long data against a bit-at-a-time reference.
#include <gtest/gtest.h>

#include "crc32.h"
#include "deflate_test_streams.h"

#include <stdlib.h>
#include <string.h>

namespace {

TEST(Crc32, TablesAndCheckValues)
{
    uint32_t *reflected = crc32_filltable(nullptr, 0);
    uint32_t *normal = crc32_filltable(nullptr, 1);
    EXPECT_EQ(reflected[1], 0x77073096u);
    EXPECT_EQ(reflected[128], 0xEDB88320u);
    EXPECT_EQ(normal[1], 0x04C11DB7u);
    EXPECT_EQ(~crc32_block_endian0(~0u, "123456789", 9, reflected), 0xCBF43926u);
    EXPECT_EQ(~crc32_block_endian0(~0u, "", 0, reflected), 0u);
    // Filling an existing table overwrites every entry and returns it.
    uint32_t existing[256];
    memset(existing, 0xab, sizeof existing);
    EXPECT_EQ(crc32_filltable(existing, 1), existing);
    EXPECT_EQ(memcmp(existing, normal, sizeof existing), 0);
    free(reflected);
    free(normal);
}

// The register update a bit at a time, without inversions.
uint32_t bitwise_update(uint32_t crc, const std::string &data)
{
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; i++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

// Both updates (the one that may fold with carry-less multiplication and the
// table-only one): lengths around the word, two-word round and fold
// boundaries, starting at every alignment of the buffer, and pieces of every
// size; one update over the whole data, or over pieces in turn, must give
// the reference value.
TEST(Crc32, LongDataAndPieces)
{
    std::string data;
    for (unsigned i = 0; i < 100000; i++)
        data.push_back(static_cast<char>((i * 2654435761u) >> 13));
    uint32_t *table = crc32_filltable(nullptr, 0);
    using update_fn = uint32_t (*)(uint32_t, const void *, size_t, const uint32_t *);
    const struct {
        const char *name;
        update_fn update;
    } updates[] = {{"crc32_block_endian0", crc32_block_endian0}, {"crc32_block_portable", crc32_block_portable}};
    for (auto [name, update] : updates) {
        for (size_t length : {1u, 3u, 4u, 15u, 16u, 17u, 19u, 20u, 23u, 24u, 31u, 255u, 256u, 257u, 319u, 320u, 321u,
                              335u, 383u, 384u, 385u, 767u, 1536u, 6143u, 24576u, 24577u, 32768u, 65535u, 99990u}) {
            for (size_t start : {0u, 1u, 2u, 3u, 5u, 8u}) {
                // From the data itself, so that every alignment of the
                // pointer is met.
                std::string part = data.substr(start, length);
                EXPECT_EQ(~update(~0u, data.data() + start, length, table), reference_crc32(part))
                    << name << " " << length << " from " << start;
                // Any register value enters the same way.
                EXPECT_EQ(update(0x12345678u, data.data() + start, length, table), bitwise_update(0x12345678u, part))
                    << name << " " << length << " from " << start;
            }
        }
        for (size_t piece : {1u, 7u, 300u, 384u, 5000u, 32768u}) {
            uint32_t crc = ~0u;
            for (size_t at = 0; at < data.size(); at += piece)
                crc = update(crc, data.data() + at, std::min(piece, data.size() - at), table);
            EXPECT_EQ(~crc, reference_crc32(data)) << name << " " << piece;
        }
    }
    free(table);
}

} // namespace
