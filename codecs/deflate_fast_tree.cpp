// Level 1's Huffman codes for its literal/length and distance trees: the
// symbols sorted by frequency with two passes of a byte-wise radix sort, the
// code lengths from the sorted frequencies by in-place two-queue merging
// (leaves and merged nodes both come out in increasing weight, so no heap is
// needed), then cut to the format's limit by the length counts alone.
//
// Level 1 builds two such trees for every block, and its blocks are short
// for the input they cover: sifting a heap took 8% of its time on binary
// data. The lengths may differ from build_huffman_tree's where frequencies
// tie, never in total cost by more than the ties allow; the costs are kept in
// dyn_bits and fixed_bits as build_huffman_tree keeps them, filler symbols
// included.
#include "deflate_fast.h"

namespace {

constexpr unsigned MAX_LEAVES = DEFLATE_LITERAL_CODES;

// Sorts symbols[0..n) by freq of each, stable, frequencies below 2^16.
void sort_by_frequency(const tree_node *tree, uint16_t *symbols, uint16_t *scratch, unsigned n)
{
    for (unsigned shift = 0; shift < 16; shift += 8) {
        unsigned starts[257] = {};
        for (unsigned i = 0; i < n; i++)
            starts[((tree[symbols[i]].freq >> shift) & 0xff) + 1]++;
        for (unsigned b = 1; b <= 256; b++)
            starts[b] += starts[b - 1];
        for (unsigned i = 0; i < n; i++)
            scratch[starts[(tree[symbols[i]].freq >> shift) & 0xff]++] = symbols[i];
        for (unsigned i = 0; i < n; i++)
            symbols[i] = scratch[i];
    }
}

// From the weights w[0..n) in increasing order (n >= 2), the code length of
// each in place, by the in-place method of Moffat and Katajainen: first the
// merged nodes take the places of what they merge, each holding its parent's
// index, then their depths, then the leaves' depths from the counts of nodes
// at each depth.
void lengths_from_sorted_weights(uint32_t *w, unsigned n)
{
    unsigned leaf = 0, root = 0;
    for (unsigned next = 0; next + 1 < n; next++) {
        // The lighter of the next leaf and the next merged node, twice.
        if (leaf >= n || (root < next && w[root] < w[leaf])) {
            w[next] = w[root];
            w[root++] = next;
        } else {
            w[next] = w[leaf++];
        }
        if (leaf >= n || (root < next && w[root] < w[leaf])) {
            w[next] += w[root];
            w[root++] = next;
        } else {
            w[next] += w[leaf++];
        }
    }
    w[n - 2] = 0;
    for (unsigned next = n - 2; next-- != 0;)
        w[next] = w[w[next]] + 1;
    int internal = static_cast<int>(n) - 2;
    unsigned next = n, available = 1, depth = 0;
    while (available > 0) {
        unsigned used = 0;
        while (internal >= 0 && w[internal] == depth) {
            used++;
            internal--;
        }
        while (available > used) {
            w[--next] = depth;
            available--;
        }
        available = 2 * used;
        depth++;
    }
}

}  // namespace

void build_fast_tree(compressor_state &s, tree_info *info)
{
    tree_node *const tree = info->nodes;
    const unsigned leaf_count = static_cast<unsigned>(info->leaf_count);
    uint16_t symbols[MAX_LEAVES], scratch[MAX_LEAVES];
    uint32_t weights[MAX_LEAVES];
    int top = -1;
    unsigned n = 0;
    for (unsigned sym = 0; sym < leaf_count; sym++) {
        tree[sym].dad = 0;
        if (tree[sym].freq != 0) {
            symbols[n++] = static_cast<uint16_t>(sym);
            top = static_cast<int>(sym);
        }
    }
    // A code needs two symbols: fillers of frequency 1 make up the number,
    // as build_huffman_tree chooses them; their cost is taken out here and
    // comes back with their lengths.
    while (n < 2) {
        const unsigned filler = top < 2 ? static_cast<unsigned>(++top) : 0;
        tree[filler].freq = 1;
        s.dyn_bits--;
        if (info->fixed_nodes)
            s.fixed_bits -= info->fixed_nodes[filler].dad;
        symbols[n++] = static_cast<uint16_t>(filler);
    }
    info->top_code = top;
    sort_by_frequency(tree, symbols, scratch, n);
    for (unsigned i = 0; i < n; i++)
        weights[i] = tree[symbols[i]].freq;
    lengths_from_sorted_weights(weights, n);

    // Lengths beyond the limit are cut to it; the code is then made
    // complete again by the counts alone: each step moves a leaf one level
    // down and a leaf from the last level up beside it, which takes one
    // unit of 2^-max_bits off the code's Kraft sum. The least frequent
    // symbols then take the longest lengths.
    const unsigned max_bits = static_cast<unsigned>(info->max_bits);
    uint16_t *const counts = s.len_counts;
    for (unsigned bits = 0; bits <= DEFLATE_MAX_BITS; bits++)
        counts[bits] = 0;
    uint32_t kraft = 0;
    for (unsigned i = 0; i < n; i++) {
        const unsigned bits = weights[i] < max_bits ? weights[i] : max_bits;
        counts[bits]++;
        kraft += 1u << (max_bits - bits);
    }
    for (; kraft > 1u << max_bits; kraft--) {
        unsigned bits = max_bits - 1;
        while (counts[bits] == 0)
            bits--;
        counts[bits]--;
        counts[bits + 1] += 2;
        counts[max_bits]--;
    }
    unsigned i = 0;
    for (unsigned bits = max_bits; bits != 0; bits--) {
        for (unsigned k = counts[bits]; k != 0; k--, i++) {
            const unsigned sym = symbols[i];
            const unsigned extra = static_cast<int>(sym) >= info->extra_base ? info->extra_bits[sym - info->extra_base] : 0;
            const uint32_t freq = tree[sym].freq;
            tree[sym].dad = static_cast<uint16_t>(bits);
            s.dyn_bits += freq * (bits + extra);
            if (info->fixed_nodes)
                s.fixed_bits += freq * (info->fixed_nodes[sym].dad + extra);
        }
    }
    assign_codes(tree, top, counts);
}
