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

// Level 1's buckets take the first 2 * DEFLATE_HASH_SIZE entries of
// chain_links.
static_assert(2 * DEFLATE_HASH_SIZE <= DEFLATE_WINDOW_BUFFER);

using fast_match_word = uint32_t;

inline fast_match_word *fast_matches(compressor_state &s)
{
    return s.dist_buf;
}

// The distance code of the level 1 loop and the body writer.
inline unsigned fast_dist_code(const compressor_state &s, unsigned v)
{
    return dist_code(s, v);
}

// Writes the symbols of the block and its end-of-block code with the codes
// chosen for it.
void write_fast_body(compressor_state &s, const tree_node *lit_tree, const tree_node *dist_tree);

// build_huffman_tree for the literal/length and distance trees of the levels
// asked for: the same fields set (lengths, codes, top_code, len_counts, the
// costs), by sorting instead of a heap.
void build_fast_tree(compressor_state &s, tree_info *info);
