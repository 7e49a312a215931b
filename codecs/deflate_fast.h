// What level 1's match finder (deflate_fast.cpp) and its block body writer
// (deflate_fast_body.cpp) share: where the block's matches are kept.
//
// Level 1 records a block's symbols in lit_buf as every level does (a
// literal's byte, or a match's length - 3), but its matches go to a list of
// their own instead of dist_buf and the flag bits: one word per match, its
// index in lit_buf above its distance - 1. The body writer then codes the
// literals between two matches as a run, with no test per symbol. The list
// lives in the chain links past the buckets (the heads of the chains, which
// level 1 does not use); dist_count counts its entries.
#pragma once

#include "deflate.h"

inline constexpr unsigned FAST_DISTANCE_BITS = 15;
inline constexpr uint32_t FAST_DISTANCE_MASK = (1u << FAST_DISTANCE_BITS) - 1;

// The buckets take the first 2 * DEFLATE_HASH_SIZE entries of chain_links,
// the list a word per symbol of a block after them.
static_assert(2 * DEFLATE_HASH_SIZE <= DEFLATE_WINDOW_BUFFER);
static_assert((2 * DEFLATE_HASH_SIZE + 2 * DEFLATE_SYMBOL_BUFFER) <= DEFLATE_LINK_ENTRIES);
static_assert(DEFLATE_WINDOW_SIZE == 1u << FAST_DISTANCE_BITS && DEFLATE_SYMBOL_BUFFER <= 1u << 17);

using fast_match_word = uint32_t __attribute__((may_alias));

inline fast_match_word *fast_matches(compressor_state &s)
{
    return reinterpret_cast<fast_match_word *>(s.chain_links + 2 * DEFLATE_HASH_SIZE);
}

// dist_code, on 64-bit targets without a branch: whether a distance is
// below 257 is as good as random, and on x86-64 a branch on it missed often
// enough to cost level 1 more than the few instructions of the select. The
// 32-bit targets (MIPS32, in order) take the branch, which is fewer
// instructions.
inline unsigned fast_dist_code(const compressor_state &s, unsigned v)
{
    if constexpr (!MACHINE_WORD_IS_64_BITS)
        return dist_code(s, v);
    const unsigned far = v >= 256;
    return s.dist_code_of[(v >> (7 * far)) + (far << 8)];
}

// Writes the symbols of level 1's block and its end-of-block code with the
// codes chosen for it, in place of write_symbols.
void write_fast_body(compressor_state &s, const tree_node *lit_tree, const tree_node *dist_tree);

// build_huffman_tree for level 1's literal/length and distance trees: the
// same fields set (lengths, codes, top_code, len_counts, the costs), by
// sorting instead of a heap.
void build_fast_tree(compressor_state &s, tree_info *info);
