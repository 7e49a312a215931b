// Huffman decode tables of the deflate decoder and the format's constant tables.
//
// A code is decoded through a first-level table indexed by the low bits of the
// bit buffer (the first code bit is bit 0) and, for codes longer than that
// table's width, through linked subtables. All tables of one build live in one
// allocation, first-level table first; a link entry holds the
// index of its subtable counted from the first-level table, so an entry is
// four bytes and the first-level table of a literal/length code fits in 2 KiB.
// The array grows (and may move) while the tables are laid out; indices stay
// valid when it does.
// Codes are made complete with invalid dummy codes, so every bit pattern
// decodes to something. A table never extends past the end-of-block code:
// its width is cut so that the end code ends on a table boundary, and
// decoding it never looks at more bits than the code has.
#include "inflate.h"

#include "xfuncs.h"

#include <bit>
#include <stdlib.h>
#include <string.h>

// RFC 1951 3.2.5, lengths 257-285; 286 and 287 exist only in the fixed code
// and are marked invalid by their extra count.
const uint16_t length_base[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// RFC 1951 3.2.5, distances 0-29.
const uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 3.2.7, the order in which the code-length code lengths are sent.
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static constexpr auto make_bit_mask()
{
    struct masks {
        uint16_t m[17];
    } r{};
    for (unsigned n = 0; n <= 16; n++)
        r.m[n] = static_cast<uint16_t>((1u << n) - 1);
    return r;
}
static constexpr auto bit_mask_values = make_bit_mask();
static_assert(bit_mask_values.m[16] == 0xffff && bit_mask_values.m[9] == 511);
const uint16_t bit_mask[17] = {
    bit_mask_values.m[0],  bit_mask_values.m[1],  bit_mask_values.m[2],  bit_mask_values.m[3],  bit_mask_values.m[4],
    bit_mask_values.m[5],  bit_mask_values.m[6],  bit_mask_values.m[7],  bit_mask_values.m[8],  bit_mask_values.m[9],
    bit_mask_values.m[10], bit_mask_values.m[11], bit_mask_values.m[12], bit_mask_values.m[13], bit_mask_values.m[14],
    bit_mask_values.m[15], bit_mask_values.m[16]};

namespace {

constexpr unsigned MAX_CODE_BITS = 16;
constexpr unsigned MAX_CODES = 288;
// Link entries index subtables with 16 bits.
constexpr size_t MAX_TABLE_ENTRIES = 65536;

// A table level while the codes are laid out.
struct table_level {
    size_t start;       // index of the table's first entry in the build
    unsigned depth;     // code bits resolved by the tables above
    unsigned width;     // index bits of this table
    unsigned code;      // code value (bit-reversed) when the table was made
};

// What the layout walk needs to know about the code.
struct code_layout {
    unsigned count[MAX_CODE_BITS + 1];   // codes per length, dummies included
    uint16_t sorted[MAX_CODES];          // symbols in canonical order
    unsigned real_codes;
    unsigned shortest, longest, wanted, end_code_bits;
    unsigned simple_count;
    const uint16_t *bases;
    const uint8_t *extras;
    bool fold_extra_bits;                // into first-level entries, where they fit
};

// Entries are stored as whole words: one store where the fields would take
// two or three.
using entry_word [[gnu::may_alias]] = uint32_t;
constexpr uint32_t word_of(decode_table_entry entry)
{
    return std::bit_cast<uint32_t>(entry);
}
// Added to an entry's word, one more in its value.
constexpr uint32_t ENTRY_VALUE_ONE = word_of(decode_table_entry{.bits_used = 0, .op = 0, .value = 1});

// The array all tables of one build are laid out in.
struct table_array {
    decode_table_entry *entries;
    size_t used, capacity;
};

// Adds a table of 2^width entries, not cleared: as the codes are made
// complete, every place of a table gets the entry of a code or a link.
// Returns its index, or -1 when the build would outgrow what links can index.
// Out of line: the walk makes only a few tables, and a call in its loop
// would cost every code the registers it saves.
__attribute__((noinline, cold)) long add_table(table_array &tables, unsigned width)
{
    size_t size = size_t{1} << width;
    if (tables.used + size > MAX_TABLE_ENTRIES)
        return -1;
    if (tables.used + size > tables.capacity) {
        size_t capacity = tables.capacity * 2;
        if (capacity < tables.used + size)
            capacity = tables.used + size;
        tables.entries = static_cast<decode_table_entry *>(xrealloc(tables.entries, capacity * sizeof(decode_table_entry)));
        tables.capacity = capacity;
    }
    size_t start = tables.used;
    tables.used += size;
    return static_cast<long>(start);
}

// Walks the codes in canonical order (increasing length, then increasing
// code value), making tables on demand. Returns the width of the first
// table, or 0 when the tables would grow too large.
unsigned lay_out_codes(const code_layout &code_set, table_array &tables)
{
    table_level level[MAX_CODE_BITS + 1];
    int top = -1;
    unsigned code = 0;          // current code, first code bit in bit 0
    unsigned next_symbol = 0;
    const unsigned longest = code_set.longest;

    // The entry of the next symbol in canonical order, for a code of k bits
    // of which a table at depth has resolved the first ones.
    auto next_entry = [&](unsigned k, unsigned depth) __attribute__((always_inline)) {
        decode_table_entry entry{};
        entry.bits_used = static_cast<uint8_t>(k - depth);
        if (next_symbol >= code_set.real_codes) {
            entry.op = DECODE_OP_INVALID;
        } else {
            unsigned s = code_set.sorted[next_symbol];
            if (s < code_set.simple_count) {
                entry.op = s < 256 ? DECODE_OP_LITERAL : DECODE_OP_END_OF_BLOCK;
                entry.value = static_cast<uint16_t>(s);
            } else {
                entry.op = code_set.extras[s - code_set.simple_count];
                entry.value = code_set.bases[s - code_set.simple_count];
                if (DECODE_BITS_COUNT_EXTRA && entry.op <= 13)
                    entry.bits_used = static_cast<uint8_t>(entry.bits_used + entry.op);
            }
        }
        next_symbol++;
        return entry;
    };
    // Fills the places of the code of k bits in a table of the given width
    // at depth.
    auto fill = [&](entry_word *table, unsigned width, unsigned depth, unsigned k, decode_table_entry entry)
                    __attribute__((always_inline)) {
        const unsigned step = 1u << (k - depth);
        entry_word *const end = table + (size_t{1} << width);
        if (code_set.fold_extra_bits && depth == 0 && entry.op <= 13 && k + entry.op <= width) {
            // The index bits above the code are its extra bits: each
            // place gets the value they make, and consumes them too.
            // Places code + m * step take extra bits m mod 2^op, so the
            // values run up from the base 2^op places at a time.
            const uint32_t first = word_of(decode_table_entry{.bits_used = static_cast<uint8_t>(k + entry.op), .op = 0, .value = entry.value});
            const uint32_t values = 1u << entry.op;
            entry_word *p = table + code;
            do {
                uint32_t w = first;
                for (uint32_t x = 0; x < values; x++, w += ENTRY_VALUE_ONE, p += step)
                    *p = w;
            } while (p < end);
        } else {
            // One aligned word store for each place the entry fills. The
            // first place is below the step, so the last step lands that
            // far past the end.
            const uint32_t w = word_of(entry);
            entry_word *p = table + (code >> depth);
            entry_word *const stop = end + (code >> depth);
            do {
                *p = w;
                p += step;
            } while (p != stop);
        }
    };
    // Next code in canonical order, counted on the reversed bits.
    auto advance = [&](unsigned k) __attribute__((always_inline)) {
        unsigned carry = 1u << (k - 1);
        while (code & carry)
            carry >>= 1;
        code = carry ? (code & (carry - 1)) + carry : 0;
    };

    for (unsigned k = code_set.shortest; k <= longest; k++) {
        if (top == 0 && k <= level[0].width) {
            // Codes that end in the first table (most of them): no table to
            // make, and the first table stays the current one.
            entry_word *const table = reinterpret_cast<entry_word *>(tables.entries + level[0].start);
            const unsigned width = level[0].width;
            for (unsigned left = code_set.count[k]; left > 0; left--) {
                fill(table, width, 0, k, next_entry(k, 0));
                advance(k);
            }
            continue;
        }
        for (unsigned left = code_set.count[k]; left > 0; left--) {
            // Make the tables this code needs below the deepest one.
            for (;;) {
                unsigned reached = top < 0 ? 0 : level[top].depth + level[top].width;
                if (k <= reached)
                    break;
                unsigned w = reached;
                unsigned limit = code_set.wanted < longest - w ? code_set.wanted : longest - w;
                unsigned j = k - w;
                if ((1u << j) > left) {
                    // Too few codes of length k to fill a (k - w)-bit table:
                    // widen it while the longer codes still fit into it.
                    unsigned spare = (1u << j) - left;
                    for (;;) {
                        j++;
                        if (j >= limit)
                            break;
                        spare <<= 1;
                        if (spare <= code_set.count[w + j])
                            break;
                        spare -= code_set.count[w + j];
                    }
                }
                if (w < code_set.end_code_bits && code_set.end_code_bits < w + j)
                    j = code_set.end_code_bits - w;

                long start = add_table(tables, j);
                if (start < 0)
                    return 0;
                if (top >= 0) {
                    const table_level &parent = level[top];
                    decode_table_entry &link =
                        tables.entries[parent.start + ((code >> parent.depth) & ((1u << parent.width) - 1))];
                    link.op = static_cast<uint8_t>(16 + j);
                    link.bits_used = static_cast<uint8_t>(parent.width);
                    link.value = static_cast<uint16_t>(start);
                }
                top++;
                level[top] = table_level{static_cast<size_t>(start), w, j, code};
            }

            const table_level &current = level[top];
            fill(reinterpret_cast<entry_word *>(tables.entries + current.start), current.width, current.depth, k,
                 next_entry(k, current.depth));
            advance(k);

            // Back to the table whose prefix the new code still has.
            while (top > 0 && (code & ((1u << level[top].depth) - 1)) != (level[top].code & ((1u << level[top].depth) - 1)))
                top--;
        }
    }
    return level[0].width;
}

} // namespace

decode_table_entry *build_invalid_table()
{
    auto *table = static_cast<decode_table_entry *>(xmalloc_zeroed(sizeof(decode_table_entry)));
    table->op = DECODE_OP_INVALID;
    return table;
}

void free_decode_table(decode_table_entry *table)
{
    free(table);
}

void free_block_tables(inflate_context *context)
{
    free_decode_table(context->lit_table);
    free_decode_table(context->dist_table);
    context->lit_table = nullptr;
    context->dist_table = nullptr;
}

namespace {

int build_tables(const uint8_t *lengths, unsigned n, unsigned simple_count, const uint16_t *bases,
                 const uint8_t *extras, decode_table_entry **table_out, unsigned *lookup_bits, bool fold_extra_bits)
{
    *table_out = nullptr;
    if (n > MAX_CODES)
        return DECODE_TABLE_UNUSABLE;
    code_layout code_set;
    code_set.fold_extra_bits = fold_extra_bits;
    code_set.simple_count = simple_count;
    code_set.bases = bases;
    code_set.extras = extras;
    // The end-of-block code bounds every table it falls into.
    code_set.end_code_bits = n > 256 ? lengths[256] : MAX_CODE_BITS;

    unsigned *count = code_set.count;
    for (unsigned k = 0; k <= MAX_CODE_BITS; k++)
        count[k] = 0;
    for (unsigned i = 0; i < n; i++) {
        if (lengths[i] > MAX_CODE_BITS)
            return DECODE_TABLE_UNUSABLE;
        count[lengths[i]]++;
    }
    if (count[0] == n) {
        *lookup_bits = 0;
        return DECODE_TABLE_UNUSABLE;
    }
    unsigned shortest = 1;
    while (count[shortest] == 0)
        shortest++;
    unsigned longest = MAX_CODE_BITS;
    while (count[longest] == 0)
        longest--;
    unsigned wanted = *lookup_bits;
    if (wanted < shortest)
        wanted = shortest;
    if (wanted > longest)
        wanted = longest;
    code_set.shortest = shortest;
    code_set.longest = longest;
    code_set.wanted = wanted;

    // Kraft check; the missing codes become dummies of the longest length.
    int missing = 1 << shortest;
    for (unsigned k = shortest; k < longest; k++) {
        missing -= count[k];
        if (missing < 0)
            return DECODE_TABLE_UNUSABLE;
        missing <<= 1;
    }
    missing -= count[longest];
    if (missing < 0)
        return DECODE_TABLE_UNUSABLE;
    count[longest] += missing;

    // Symbols in canonical order: by length, then by symbol.
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (unsigned k = 1; k <= MAX_CODE_BITS; k++)
        offset[k + 1] = offset[k] + (k == longest ? count[k] - missing : count[k]);
    code_set.real_codes = offset[MAX_CODE_BITS + 1];
    for (unsigned s = 0; s < n; s++)
        if (lengths[s])
            code_set.sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);

    // Room for the first-level table and a few subtables; grown if needed.
    table_array tables{nullptr, 0, size_t{2} << wanted};
    tables.entries = static_cast<decode_table_entry *>(xmalloc(tables.capacity * sizeof(decode_table_entry)));
    unsigned first_width = lay_out_codes(code_set, tables);
    if (first_width == 0) {
        // Only a code with a great many dummies gets here; such codes are
        // never accepted for decoding anyway.
        free(tables.entries);
        return DECODE_TABLE_UNUSABLE;
    }
    *table_out = tables.entries;
    *lookup_bits = first_width;
    return missing != 0 && longest != 1 ? DECODE_TABLE_INCOMPLETE : DECODE_TABLE_COMPLETE;
}

} // namespace

int build_decode_table(const uint8_t *lengths, unsigned n, unsigned simple_count, const uint16_t *bases,
                       const uint8_t *extras, decode_table_entry **table_out, unsigned *lookup_bits)
{
    return build_tables(lengths, n, simple_count, bases, extras, table_out, lookup_bits, false);
}

int build_block_table(const uint8_t *lengths, unsigned n, unsigned simple_count, const uint16_t *bases,
                      const uint8_t *extras, decode_table_entry **table_out, unsigned *lookup_bits)
{
    return build_tables(lengths, n, simple_count, bases, extras, table_out, lookup_bits, true);
}
