// CRC-32 tables and updates.
#include <gtest/gtest.h>

#include "crc32.h"

#include <stdlib.h>
#include <string.h>

namespace {

TEST(Crc32, TablesInBothBitOrders)
{
    uint32_t *reflected = crc32_filltable(nullptr, 0);
    EXPECT_EQ(reflected[0], 0u);
    EXPECT_EQ(reflected[1], 0x77073096u);
    EXPECT_EQ(reflected[128], 0xEDB88320u);
    uint32_t normal[256];
    memset(normal, 0xab, sizeof normal);
    EXPECT_EQ(crc32_filltable(normal, 1), normal);
    EXPECT_EQ(normal[0], 0u);
    EXPECT_EQ(normal[1], 0x04C11DB7u);
    free(reflected);
}

TEST(Crc32, CheckValueEmptyAndPieces)
{
    uint32_t *table = crc32_filltable(nullptr, 0);
    const char digits[] = "123456789";
    EXPECT_EQ(~crc32_block_endian0(~0u, digits, 9, table), 0xCBF43926u);
    EXPECT_EQ(~crc32_block_endian0(~0u, digits, 0, table), 0u);
    uint32_t pieces = crc32_block_endian0(~0u, digits, 4, table);
    pieces = crc32_block_endian0(pieces, digits + 4, 5, table);
    EXPECT_EQ(~pieces, 0xCBF43926u);
    free(table);
}

} // namespace
