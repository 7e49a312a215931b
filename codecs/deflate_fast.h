// What level 1's match finder (deflate_fast.cpp), the block body writer
// (deflate_fast_body.cpp) and the sort-based tree builder
// (deflate_fast_tree.cpp) share.
//
// Every level records a block's symbols in lit_buf (a literal's byte, or a
// match's length - 3) and its matches in dist_buf, one word per match: its
// index in lit_buf above its distance - 1. The body writer then codes the
// literals between two matches as a run, with no test per symbol;
// dist_count counts the matches.
#pragma once

#include "deflate.h"

inline constexpr unsigned FAST_DISTANCE_BITS = DEFLATE_MATCH_DISTANCE_BITS;
inline constexpr uint32_t FAST_DISTANCE_MASK = DEFLATE_MATCH_DISTANCE_MASK;

using fast_match_word = uint32_t;

inline fast_match_word *fast_matches(compressor_state &s)
{
    return s.dist_buf;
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

// Writes the symbols of the block and its end-of-block code with the codes
// chosen for it.
void write_fast_body(compressor_state &s, const tree_node *lit_tree, const tree_node *dist_tree);

// build_huffman_tree for the literal/length and distance trees of the levels
// asked for: the same fields set (lengths, codes, top_code, len_counts, the
// costs), by sorting instead of a heap.
void build_fast_tree(compressor_state &s, tree_info *info);
