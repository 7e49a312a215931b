// Huffman trees of the deflate encoder: building a tree from the block's
// frequencies, cutting its code lengths to the format's limit, canonical code
// assignment (RFC 1951 3.2.2), and the run-length count of the code lengths
// that a dynamic block header carries (RFC 1951 3.2.7).
//
// The heap orders nodes by frequency and, among equal frequencies, by the
// depth of their subtree, so that flat subtrees are merged first and lengths
// stay short. Nodes leave the heap into a tail kept at the top of heap_nodes,
// least frequent highest; walking that tail upwards visits parents before
// children, which is how lengths are handed down without recursion. Every
// length change is added to the block's dynamic cost as it is made, and the
// fixed-code cost of the same symbols is summed beside it.
#include "deflate.h"

namespace {

// A node's rank in the heap: its frequency above the depth of its subtree,
// so that node a ranks before node b (a lower frequency, or the same one and
// a depth no greater) exactly when its key is no greater.
inline uint32_t node_key(unsigned freq, unsigned depth)
{
    return freq << 8 | depth;
}

__attribute__((noinline)) void heap_sift_down(compressor_state &s, int k)
{
    // In locals: the 16-bit stores into the heap could be changing the
    // state's fields, as far as the compiler knows.
    uint16_t *const heap = s.heap_nodes;
    const uint32_t *const key = s.node_keys;
    const int size = s.heap_size;
    const unsigned v = heap[k];
    const uint32_t v_key = key[v];
    int j = k << 1;
    while (j <= size) {
        unsigned child = heap[j];
        if (j < size && key[heap[j + 1]] <= key[child])
            child = heap[++j];
        if (v_key <= key[child])
            break;
        heap[k] = static_cast<uint16_t>(child);
        k = j;
        j <<= 1;
    }
    heap[k] = static_cast<uint16_t>(v);
}

// Lengths from the tree's shape, each cut to max_bits; when codes were cut,
// lengths are moved about until the code is complete again, then handed out
// anew from the least frequent leaf up.
void limit_code_lengths(compressor_state &s, tree_info *info)
{
    tree_node *tree = info->nodes;
    const tree_node *fixed = info->fixed_nodes;
    const int max_bits = info->max_bits;
    int overflow = 0;

    for (auto &count : s.len_counts)
        count = 0;
    tree[s.heap_nodes[s.heap_top]].dad = 0;        // the root
    for (int h = s.heap_top + 1; h < static_cast<int>(DEFLATE_HEAP_SIZE); h++) {
        unsigned n = s.heap_nodes[h];
        int bits = tree[tree[n].dad].dad + 1;
        if (bits > max_bits) {
            bits = max_bits;
            overflow++;
        }
        tree[n].dad = static_cast<uint16_t>(bits);
        if (static_cast<int>(n) > info->top_code)
            continue;                              // an internal node
        s.len_counts[bits]++;
        unsigned extra = static_cast<int>(n) >= info->extra_base ? info->extra_bits[n - info->extra_base] : 0;
        uint32_t freq = tree[n].freq;
        s.dyn_bits += freq * (bits + extra);
        if (fixed)
            s.fixed_bits += freq * (fixed[n].dad + extra);
    }
    if (overflow == 0)
        return;

    do {
        int bits = max_bits - 1;
        while (s.len_counts[bits] == 0)
            bits--;
        s.len_counts[bits]--;
        s.len_counts[bits + 1] += 2;
        s.len_counts[max_bits]--;
        overflow -= 2;
    } while (overflow > 0);

    int h = DEFLATE_HEAP_SIZE;
    for (int bits = max_bits; bits != 0; bits--) {
        for (unsigned n = s.len_counts[bits]; n != 0;) {
            unsigned m = s.heap_nodes[--h];
            if (static_cast<int>(m) > info->top_code)
                continue;
            if (tree[m].dad != bits) {
                s.dyn_bits += static_cast<uint32_t>(bits - tree[m].dad) * tree[m].freq;
                tree[m].dad = static_cast<uint16_t>(bits);
            }
            n--;
        }
    }
}

}  // namespace

// The low 16 bits reversed by swapping ever smaller halves (a fixed few
// steps: a loop over the bits took 0.6% of gzip -6's time, called for every
// code of every block), then the n wanted moved down.
unsigned reverse_bits(unsigned value, unsigned n)
{
    value = ((value >> 1) & 0x5555) | ((value & 0x5555) << 1);
    value = ((value >> 2) & 0x3333) | ((value & 0x3333) << 2);
    value = ((value >> 4) & 0x0f0f) | ((value & 0x0f0f) << 4);
    value = ((value >> 8) & 0x00ff) | ((value & 0x00ff) << 8);
    return value >> (16 - n);
}

void assign_codes(tree_node *tree, int top, const uint16_t *len_counts)
{
    uint16_t next[DEFLATE_MAX_BITS + 1];
    unsigned code = 0;
    for (unsigned bits = 1; bits <= DEFLATE_MAX_BITS; bits++) {
        code = ((code + len_counts[bits - 1]) << 1) & 0xffff;
        next[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= top; n++) {
        unsigned len = tree[n].dad;
        if (len != 0)
            tree[n].freq = static_cast<uint16_t>(reverse_bits(next[len]++, len));
    }
}

void build_huffman_tree(compressor_state &s, tree_info *info)
{
    tree_node *tree = info->nodes;
    const int leaf_count = info->leaf_count;
    int top = -1;

    s.heap_size = 0;
    s.heap_top = DEFLATE_HEAP_SIZE;
    for (int n = 0; n < leaf_count; n++) {
        if (tree[n].freq != 0) {
            s.heap_nodes[++s.heap_size] = static_cast<uint16_t>(n);
            top = n;
            s.node_keys[n] = node_key(tree[n].freq, 0);
        } else {
            tree[n].dad = 0;
        }
    }
    // A code needs two symbols: fillers of frequency 1 make up the number;
    // their cost is taken out here and comes back with their lengths.
    while (s.heap_size < 2) {
        int n = top < 2 ? ++top : 0;
        s.heap_nodes[++s.heap_size] = static_cast<uint16_t>(n);
        tree[n].freq = 1;
        s.node_keys[n] = node_key(1, 0);
        s.dyn_bits--;
        if (info->fixed_nodes)
            s.fixed_bits -= info->fixed_nodes[n].dad;
    }
    info->top_code = top;

    for (int k = s.heap_size / 2; k >= 1; k--)
        heap_sift_down(s, k);

    int node = leaf_count;
    do {
        unsigned n = s.heap_nodes[1];
        s.heap_nodes[1] = s.heap_nodes[s.heap_size--];
        heap_sift_down(s, 1);
        unsigned m = s.heap_nodes[1];
        s.heap_nodes[--s.heap_top] = static_cast<uint16_t>(n);
        s.heap_nodes[--s.heap_top] = static_cast<uint16_t>(m);
        const uint16_t freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
        tree[node].freq = freq;
        const unsigned dn = s.node_keys[n] & 0xff, dm = s.node_keys[m] & 0xff;
        s.node_keys[node] = node_key(freq, ((dn >= dm ? dn : dm) + 1) & 0xff);
        tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
        s.heap_nodes[1] = static_cast<uint16_t>(node++);
        heap_sift_down(s, 1);
    } while (s.heap_size >= 2);
    s.heap_nodes[--s.heap_top] = s.heap_nodes[1];

    limit_code_lengths(s, info);
    assign_codes(tree, top, s.len_counts);
}

void count_length_runs(compressor_state &s, tree_node *tree, int top)
{
    tree_node *cl = s.cl_tree;
    tree[top + 1].dad = 0xffff;        // guard: no run goes past top
    for_each_length_run(tree, top, [cl](int symbol, int, int) { cl[symbol].freq++; });
}
