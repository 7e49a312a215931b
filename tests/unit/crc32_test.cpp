// CRC-32: the tables of both forms, check values, and the lane-parallel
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

// Lengths around every lane size and group boundary, and pieces of every
// size: one update over the whole data, or over pieces in turn, must give
// the reference value.
TEST(Crc32, LongDataAndPieces)
{
    std::string data;
    for (unsigned i = 0; i < 100000; i++)
        data.push_back(static_cast<char>((i * 2654435761u) >> 13));
    uint32_t *table = crc32_filltable(nullptr, 0);
    for (size_t length : {1u, 31u, 383u, 384u, 385u, 767u, 1536u, 6143u, 24576u, 24577u, 32768u, 65535u, 100000u}) {
        std::string part = data.substr(0, length);
        EXPECT_EQ(~crc32_block_endian0(~0u, part.data(), length, table), reference_crc32(part)) << length;
    }
    for (size_t piece : {1u, 7u, 384u, 5000u, 32768u}) {
        uint32_t crc = ~0u;
        for (size_t at = 0; at < data.size(); at += piece)
            crc = crc32_block_endian0(crc, data.data() + at, std::min(piece, data.size() - at), table);
        EXPECT_EQ(~crc, reference_crc32(data)) << piece;
    }
    free(table);
}

} // namespace
