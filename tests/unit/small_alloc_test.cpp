// The allocator of the musl builds, tested here on every build.
#include <gtest/gtest.h>

#include "small_alloc.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace {

// Comparing as unsigned char keeps bytes of 0x80 and more, such as the 0xa5 fill, from turning
// negative. A size of 0 gives true without reading the block, so the zero-size row needs no
// exception.
bool holds(const void *block, unsigned char byte, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < size; i++) {
        if (p[i] != byte)
            return false;
    }
    return true;
}

// Sizes around each edge: the smallest class, class bounds, the largest
// class and the first sizes that get a mapping of their own.
const size_t sizes[] = {0, 1, 15, 16, 17, 48, 49, 4080, 4081, 32751, 32752, 32753, 40000, 65536, 1 << 20};

// Three rounds over fifteen sizes keep 45 blocks alive at once. Each block is filled over its
// whole capacity with its own index, 0 to 44, so no two blocks share a fill byte and an overlap
// shows up as a foreign byte.
TEST(SmallAlloc, BlocksAreAlignedWholeAndApart)
{
    std::vector<std::pair<void *, size_t>> blocks;
    for (int round = 0; round < 3; round++) {
        for (size_t size : sizes) {
            void *block = small_alloc(size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
            EXPECT_GE(small_alloc_capacity(block), size);
            // Every byte of the capacity may be written.
            memset(block, static_cast<int>(blocks.size() & 0xff), small_alloc_capacity(block));
            blocks.push_back({block, small_alloc_capacity(block)});
        }
    }
    // The check waits until all blocks are filled, because it is a later write that would damage
    // an earlier neighbour.
    for (size_t i = 0; i < blocks.size(); i++)
        EXPECT_TRUE(holds(blocks[i].first, static_cast<unsigned char>(i & 0xff), blocks[i].second)) << i;
    for (auto &[block, capacity] : blocks)
        small_free(block);
    // Freeing null must be accepted, as with free.
    small_free(nullptr);
}

TEST(SmallAlloc, FreedMemoryIsUsedAgain)
{
    // All three sizes lie below 32752, so they are served from classes. Nothing else is requested
    // between the free and the second call, so the block just freed has to come back.
    for (size_t size : {size_t{24}, size_t{1000}, size_t{30000}}) {
        void *first = small_alloc(size);
        small_free(first);
        void *second = small_alloc(size);
        EXPECT_EQ(second, first) << size;
        small_free(second);
    }
}

TEST(SmallAlloc, ZeroedBlocksAreZeroEvenWhenReused)
{
    for (size_t size : sizes) {
        void *dirty = small_alloc(size);
        // The fill is not zero, so bytes left over from this use would be seen in the zeroed block
        // of the same size.
        memset(dirty, 0xa5, size);
        small_free(dirty);
        void *zeroed = small_alloc_zeroed(1, size);
        ASSERT_NE(zeroed, nullptr);
        EXPECT_TRUE(holds(zeroed, 0, size)) << size;
        small_free(zeroed);
    }
    // Count and size are multiplied: 1000 times 80 must give 80000 zero bytes.
    void *counted = small_alloc_zeroed(1000, 80);
    ASSERT_NE(counted, nullptr);
    EXPECT_TRUE(holds(counted, 0, 80000));
    small_free(counted);
}

TEST(SmallAlloc, ImpossibleSizesFailWithEnomem)
{
    // The first three rows are too large by themselves. In the last two it is the product that
    // passes SIZE_MAX: with 64 bits, 3 * (2^63 - 1) wraps to 2^63 - 3, so the overflow has to be
    // noticed.
    const struct {
        size_t count, size;
    } rows[] = {{1, SIZE_MAX}, {1, SIZE_MAX - 15}, {1, SIZE_MAX / 2 + 1}, {SIZE_MAX / 2, 3}, {65536, SIZE_MAX / 4096}};
    for (const auto &row : rows) {
        errno = 0;
        if (row.count == 1) {
            EXPECT_EQ(small_alloc(row.size), nullptr) << row.size;
            EXPECT_EQ(errno, ENOMEM);
            // Cleared again so that the zeroed call below must set ENOMEM itself.
            errno = 0;
        }
        EXPECT_EQ(small_alloc_zeroed(row.count, row.size), nullptr) << row.count << " x " << row.size;
        EXPECT_EQ(errno, ENOMEM);
    }
    void *block = small_alloc(10);
    errno = 0;
    EXPECT_EQ(small_realloc(block, SIZE_MAX), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    // A failed realloc leaves the old block with the caller, who still has to free it.
    small_free(block);
}

// Growing keeps the contents through every kind of step: within a class,
// from class to class, from a class to a mapping, and of a mapping.
TEST(SmallAlloc, ReallocKeepsTheContents)
{
    // A copy of what the block last held, taken before the next step may move it.
    std::vector<unsigned char> expected;
    // Null with size 0 still gives a real block, which the loop then grows.
    void *block = small_realloc(nullptr, 0);
    ASSERT_NE(block, nullptr);
    for (size_t size : {size_t{1}, size_t{10}, size_t{100}, size_t{5000}, size_t{32752}, size_t{40000},
                        size_t{300000}, size_t{3000000}, size_t{2000}}) {
        block = small_realloc(block, size);
        ASSERT_NE(block, nullptr) << size;
        ASSERT_GE(small_alloc_capacity(block), size);
        // On the first step nothing has been stored yet. Later the shorter of the old and new size
        // counts: 1 to 10 compares one byte, and the last step, 3000000 down to 2000, compares
        // 2000.
        if (!expected.empty()) {
            EXPECT_EQ(memcmp(block, expected.data(), std::min(expected.size(), size)), 0) << size;
        }
        expected.resize(size);
        // Adding the size shifts the pattern from step to step: byte 0 is 1 after the first and 10
        // after the second. Stale bytes of an earlier step therefore cannot pass for the current
        // ones.
        for (size_t i = 0; i < size; i++)
            expected[i] = static_cast<unsigned char>(i * 7 + size);
        memcpy(block, expected.data(), size);
    }
    small_free(block);
}

} // namespace
