// The sort-based tree builder of the levels against the heap builder of no
// level, on frequency tables of every shape a block can give: the same costs
// where no length reaches the limit, a complete code within 15 bits where
// one would.
#include <gtest/gtest.h>

#include "../../codecs/deflate_fast.h"
#include "gzip_writer.h"

#include <random>
#include <vector>

namespace {

struct built {
    std::vector<unsigned> lengths;
    uint32_t dyn_bits, fixed_bits;
    int top_code;
};

// Builds the literal/length tree of freqs (absent symbols 0) with build. The
// heap builder's sums are 16-bit: a table adds up to no more than a block's
// symbols.
built build_with(void (*build)(compressor_state &, tree_info *), const std::vector<unsigned> &freqs)
{
    compressor_state &s = *ptr_to_globals;
    for (unsigned n = 0; n < DEFLATE_LITERAL_CODES; n++)
        s.lit_tree[n].freq = static_cast<uint16_t>(n < freqs.size() ? freqs[n] : 0);
    s.dyn_bits = s.fixed_bits = 0;
    build(s, &s.lit_info);
    built b{{}, s.dyn_bits, s.fixed_bits, s.lit_info.top_code};
    for (unsigned n = 0; n < DEFLATE_LITERAL_CODES; n++)
        b.lengths.push_back(s.lit_tree[n].dad);
    return b;
}

TEST(FastTree, GivesTheHeapBuildersCostsAndCompleteCodes)
{
    alloc_compressor_state(1);
    prepare_code_tables(*ptr_to_globals);
    std::mt19937 random(5);
    // 19 Fibonacci numbers (10945 in all, as a block can count): a tree
    // 18 levels deep.
    std::vector<unsigned> fibonacci(40);
    fibonacci[0] = fibonacci[1] = 1;
    for (size_t i = 2; i < 19; i++)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    std::vector<unsigned> uniform(DEFLATE_LITERAL_CODES, 50), sparse(DEFLATE_LITERAL_CODES), skewed(256);
    for (unsigned n = 0; n < DEFLATE_LITERAL_CODES; n += 7)
        sparse[n] = 1 + random() % 1000;
    for (unsigned n = 0; n < 256; n++)
        skewed[n] = n < 4 ? 2000 : 1 + random() % 3;
    struct row {
        const char *what;
        std::vector<unsigned> freqs;
        bool cut;           // a length of the unlimited code exceeds 15
    };
    const row rows[] = {
        {"no symbol: two fillers", {}, false},
        {"one symbol, 0: a filler after it", {9}, false},
        {"one symbol past 2: filler 0", {0, 0, 0, 0, 7}, false},
        {"two symbols", {3, 0, 1}, false},
        {"end of block and lengths", [] {
             std::vector<unsigned> f(DEFLATE_LITERAL_CODES);
             f[DEFLATE_END_OF_BLOCK] = 1;
             f[260] = 40;
             f[285] = 2;
             return f;
         }(), false},
        {"equal frequencies over every code", uniform, false},
        {"every seventh code", sparse, false},
        {"four common bytes, the rest rare", skewed, false},
        {"Fibonacci frequencies, 18 levels deep", fibonacci, true},
        {"the largest block's counts", [] {
             std::vector<unsigned> f(DEFLATE_LITERAL_CODES, 1);
             f[0] = DEFLATE_SYMBOL_BUFFER - DEFLATE_LITERAL_CODES;
             return f;
         }(), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const built fast = build_with(build_fast_tree, r.freqs);
        const built heap = build_with(build_huffman_tree, r.freqs);
        EXPECT_EQ(fast.top_code, heap.top_code);
        EXPECT_EQ(fast.fixed_bits, heap.fixed_bits);
        if (r.cut) {
            EXPECT_LE(fast.dyn_bits, heap.dyn_bits + heap.dyn_bits / 50);
        } else {
            EXPECT_EQ(fast.dyn_bits, heap.dyn_bits);
        }
        uint64_t kraft = 0;
        unsigned longest = 0;
        for (unsigned n = 0; n < DEFLATE_LITERAL_CODES; n++) {
            const unsigned length = fast.lengths[n];
            EXPECT_EQ(length != 0, heap.lengths[n] != 0) << "symbol " << n;
            if (length != 0)
                kraft += uint64_t{1} << (DEFLATE_MAX_BITS - length);
            longest = std::max(longest, length);
        }
        EXPECT_EQ(kraft, uint64_t{1} << DEFLATE_MAX_BITS) << "a complete code";
        EXPECT_LE(longest, DEFLATE_MAX_BITS);
        if (r.cut) {
            EXPECT_EQ(longest, DEFLATE_MAX_BITS);
        }
    }
}

// The distance trees: the fillers that a block with few distinct distances
// gets, as the heap builder chooses them, and the same costs, extra bits
// included.
TEST(FastTree, DistanceTreesGetTheHeapBuildersFillers)
{
    alloc_compressor_state(6);
    compressor_state &s = *ptr_to_globals;
    prepare_code_tables(s);
    struct row {
        const char *what;
        std::vector<unsigned> freqs;
    };
    const row rows[] = {
        {"no match: codes 0 and 1", {}},
        {"only code 0: filler 1", {5}},
        {"only code 1: filler 2", {0, 5}},
        {"only code 29: filler 0", [] {
             std::vector<unsigned> f(DEFLATE_DIST_CODES);
             f[29] = 300;
             return f;
         }()},
        {"every code", [] {
             std::vector<unsigned> f(DEFLATE_DIST_CODES);
             for (unsigned n = 0; n < DEFLATE_DIST_CODES; n++)
                 f[n] = 1 + (n * 37) % 101;
             return f;
         }()},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned> lengths[2];
        uint32_t dyn[2], fixed[2];
        int top[2];
        void (*const builders[2])(compressor_state &, tree_info *) = {build_fast_tree, build_huffman_tree};
        for (int b = 0; b < 2; b++) {
            for (unsigned n = 0; n < DEFLATE_DIST_CODES; n++)
                s.dist_tree[n].freq = static_cast<uint16_t>(n < r.freqs.size() ? r.freqs[n] : 0);
            s.dyn_bits = s.fixed_bits = 0;
            builders[b](s, &s.dist_info);
            dyn[b] = s.dyn_bits;
            fixed[b] = s.fixed_bits;
            top[b] = s.dist_info.top_code;
            for (unsigned n = 0; n < DEFLATE_DIST_CODES; n++)
                lengths[b].push_back(s.dist_tree[n].dad);
        }
        EXPECT_EQ(lengths[0], lengths[1]);
        EXPECT_EQ(dyn[0], dyn[1]);
        EXPECT_EQ(fixed[0], fixed[1]);
        EXPECT_EQ(top[0], top[1]);
    }
}

}  // namespace
