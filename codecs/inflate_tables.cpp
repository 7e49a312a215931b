// Huffman decode tables of the deflate decoder and the format's constant tables.
//
// A code is decoded through a first-level table indexed by the low bits of the
// bit buffer (the first code bit is bit 0) and, for codes longer than that
// table's width, through linked subtables. All tables of one build live in one
// allocation, first-level table first; a link entry holds the
// index of its subtable counted from the first-level table, so an entry is
// four bytes and the 10-bit first-level table of a literal/length code takes
// 4 KiB.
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

// What the layout needs to know about the code.
struct code_layout {
    unsigned count[MAX_CODE_BITS + 2];       // codes per length, dummies included (while
                                             // counting, one place more for lengths
                                             // above the longest allowed)
    uint32_t sorted[MAX_CODES];              // words of the symbols' entries in canonical
                                             // order, bits_used without the code's bits
    unsigned simple_end[MAX_CODE_BITS + 1];  // end in sorted of the simple symbols of
                                             // each length, which come first
    unsigned real_codes;
    unsigned shortest, longest, wanted, end_code_bits;
    bool fold_extra_bits;                    // into first-level entries, where they fit
};

// Entries are stored as whole words: one store where the fields would take
// two or three.
using entry_word [[gnu::may_alias]] = uint32_t;
constexpr uint32_t word_of(decode_table_entry entry)
{
    return std::bit_cast<uint32_t>(entry);
}
constexpr decode_table_entry entry_of(uint32_t word)
{
    return std::bit_cast<decode_table_entry>(word);
}
// Added to an entry's word, one more in its value.
constexpr uint32_t ENTRY_VALUE_ONE = [] {
    decode_table_entry entry{};
    entry.value = 1;
    return word_of(entry);
}();
// Added to the word of an entry that consumes no bits, n more.
constexpr uint32_t bits_used_word(unsigned n)
{
    decode_table_entry entry{};
    entry.bits_used = static_cast<uint8_t>(n);
    return word_of(entry);
}

// The word of a symbol's entry (its bits_used without the code's bits: 0, or
// the extra bits it counts) for a code of which the entry resolves n bits.
[[gnu::always_inline]] inline uint32_t word_with_bits(uint32_t word, unsigned n)
{
    return word + bits_used_word(n);
}

// The next code of k bits in canonical order, counted on the reversed bits:
// the highest clear bit below bit k is set and the bits above it cleared.
// After the last code of a length (all ones) comes no other, and the result
// does not matter.
[[gnu::always_inline]] inline unsigned next_code(unsigned code, unsigned k)
{
    unsigned carry = 0x80000000u >> __builtin_clz((code ^ ((1u << k) - 1)) | 1);
    return (code & (carry - 1)) | carry;
}

// The array all tables of one build are laid out in.
struct table_array {
    decode_table_entry *entries;
    size_t used, capacity;
};

// Adds a table of 2^width entries, not cleared: as the codes are made
// complete, every place of a table gets the entry of a code or a link.
// Returns its index, or -1 when the build would outgrow what links can index.
// Out of line: the walk makes only a few tables, and a call in its loop
// would cost every code the registers it saves. Not marked cold, which
// would make the code after the first call, all of the layout, cold too.
__attribute__((noinline)) long add_table(table_array &tables, unsigned width)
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

// The width of a table made at depth w for the next code, of k bits, with
// `left` codes of that length still to lay out: wide enough for them, and
// wider while the longer codes still fit into it, up to the width wanted;
// cut where it would extend past the end-of-block code.
unsigned table_width(const code_layout &code_set, unsigned w, unsigned k, unsigned left)
{
    unsigned limit = code_set.wanted < code_set.longest - w ? code_set.wanted : code_set.longest - w;
    unsigned j = k - w;
    if ((1u << j) > left) {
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
    return j;
}

// Doubles a table of size entries (a power of two): its copy goes right
// behind it. The C library's copy is the fastest with 64-bit registers; on
// 32-bit targets this loop of eight words executes a fifth fewer
// instructions than musl's (bench/mips_icount.sh).
inline void double_table(entry_word *table, size_t size)
{
    if (MACHINE_WORD_BITS >= 64 || size < 8) {
        memcpy(table + size, table, size * sizeof(entry_word));
        return;
    }
    entry_word *to = table + size;
    for (const entry_word *from = table; from != table + size; from += 8, to += 8) {
        entry_word w0 = from[0], w1 = from[1], w2 = from[2], w3 = from[3];
        entry_word w4 = from[4], w5 = from[5], w6 = from[6], w7 = from[7];
        to[0] = w0, to[1] = w1, to[2] = w2, to[3] = w3;
        to[4] = w4, to[5] = w5, to[6] = w6, to[7] = w7;
    }
}

// The length and distance codes whose extra bits are folded into the
// first-level table, waiting for the table to grow to the width of code
// and extra bits together. Every code of a length is noted, and counted
// only when it folds, so that the loop over the codes has no branch for it.
struct folded_codes {
    uint32_t word[MAX_CODES];      // the symbol's entry
    uint16_t code[MAX_CODES];      // reversed code
    uint8_t code_bits[MAX_CODES];
    uint16_t next[MAX_CODES];      // next of the same total width, or NONE
    uint16_t waiting[MAX_CODE_BITS + 1];   // first by total width
    static constexpr uint16_t NONE = 0xffff;
};

// Lays out the first-level table, of the given width, with the codes that
// end in it. It is built from its start up: the codes of the shortest
// length fill a table of that width, which is then doubled (each code's
// entry is the same in both halves) for the codes one bit longer to take
// their places, and so on. A code folding extra bits into the table gets
// its entries, one for each value of those bits, once the table is as wide
// as code and extra bits; the doublings repeat them from there. Returns the
// first code longer than the table, reversed; the next symbol is left in
// *next_symbol.
unsigned lay_out_first_table(const code_layout &code_set, entry_word *table, unsigned width, unsigned *next_symbol)
{
    folded_codes folded;
    for (uint16_t &first : folded.waiting)
        first = folded_codes::NONE;
    unsigned folded_count = 0;
    unsigned code = 0;
    unsigned symbol = 0;
    for (unsigned k = code_set.shortest; k <= width; k++) {
        if (k > code_set.shortest)
            double_table(table, size_t{1} << (k - 1));
        const unsigned codes = code_set.count[k];
        const unsigned real = code_set.real_codes - symbol < codes ? code_set.real_codes - symbol : codes;
        // Codes with 1 to fold_limit extra bits fold them.
        const unsigned fold_limit = code_set.fold_extra_bits ? (width - k < 13 ? width - k : 13) : 0;
        const uint32_t bits_used = word_with_bits(0, k);
        const uint32_t *next = code_set.sorted + symbol;
        const uint32_t *const simple_end = code_set.sorted + code_set.simple_end[k];
        const uint32_t *const end = next + real;
        for (; next != simple_end; next++) {
            table[code] = *next + bits_used;
            code = next_code(code, k);
        }
        const unsigned first_folded = folded_count;
        for (; next != end; next++) {
            const uint32_t word = *next;
            table[code] = word + bits_used;
            folded.word[folded_count] = word;
            folded.code[folded_count] = static_cast<uint16_t>(code);
            folded_count += entry_of(word).op - 1u < fold_limit;
            code = next_code(code, k);
        }
        symbol += real;
        for (unsigned i = first_folded; i < folded_count; i++) {
            const unsigned total = k + entry_of(folded.word[i]).op;
            folded.code_bits[i] = static_cast<uint8_t>(k);
            folded.next[i] = folded.waiting[total];
            folded.waiting[total] = static_cast<uint16_t>(i);
        }
        // Dummies making the code complete: the last ones of the longest length.
        if (codes > real) {
            decode_table_entry invalid{};
            invalid.op = DECODE_OP_INVALID;
            const uint32_t w = word_with_bits(word_of(invalid), k);
            for (unsigned left = codes - real; left > 0; left--) {
                table[code] = w;
                code = next_code(code, k);
            }
        }
        // The index bits above a folded code are its extra bits: each of
        // their values gets its own entry, which consumes them too.
        for (unsigned i = folded.waiting[k]; i != folded_codes::NONE; i = folded.next[i]) {
            decode_table_entry first{};
            first.bits_used = static_cast<uint8_t>(k);
            first.value = entry_of(folded.word[i]).value;
            const unsigned code_bits = folded.code_bits[i];
            const unsigned values = 1u << (k - code_bits);
            entry_word *p = table + folded.code[i];
            uint32_t w = word_of(first);
            for (unsigned x = 0; x < values; x++, w += ENTRY_VALUE_ONE, p += size_t{1} << code_bits)
                *p = w;
        }
    }
    *next_symbol = symbol;
    return code;
}

// Lays out the tables of a code: the first-level table, then the codes
// longer than it in canonical order (increasing length, then increasing
// code value), making subtables on demand. Returns the width of the first
// table, or 0 when the tables would grow too large.
unsigned lay_out_codes(const code_layout &code_set, table_array &tables)
{
    const unsigned longest = code_set.longest;
    const unsigned first_width = table_width(code_set, 0, code_set.shortest, code_set.count[code_set.shortest]);
    if (add_table(tables, first_width) < 0)
        return 0;
    unsigned next_symbol;
    unsigned code = lay_out_first_table(code_set, reinterpret_cast<entry_word *>(tables.entries), first_width, &next_symbol);

    table_level level[MAX_CODE_BITS + 1];
    int top = 0;
    level[0] = table_level{0, 0, first_width, 0};

    // The entry of the next symbol in canonical order, for a code of k bits
    // of which a table at depth has resolved the first ones.
    auto next_entry = [&](unsigned k, unsigned depth) __attribute__((always_inline)) {
        decode_table_entry invalid{};
        invalid.op = DECODE_OP_INVALID;
        uint32_t word = next_symbol < code_set.real_codes ? code_set.sorted[next_symbol] : word_of(invalid);
        next_symbol++;
        return word_with_bits(word, k - depth);
    };

    for (unsigned k = first_width + 1; k <= longest; k++) {
        for (unsigned left = code_set.count[k]; left > 0; left--) {
            // Make the tables this code needs below the deepest one.
            for (;;) {
                unsigned reached = level[top].depth + level[top].width;
                if (k <= reached)
                    break;
                unsigned w = reached;
                unsigned j = table_width(code_set, w, k, left);
                long start = add_table(tables, j);
                if (start < 0)
                    return 0;
                const table_level &parent = level[top];
                decode_table_entry &link =
                    tables.entries[parent.start + ((code >> parent.depth) & ((1u << parent.width) - 1))];
                link.op = static_cast<uint8_t>(16 + j);
                link.bits_used = static_cast<uint8_t>(parent.width);
                link.value = static_cast<uint16_t>(start);
                top++;
                level[top] = table_level{static_cast<size_t>(start), w, j, code};
            }

            // One aligned word store for each place the entry fills in the
            // current subtable. The first place is below the step, so the
            // last step lands that far past the end.
            const table_level &current = level[top];
            entry_word *const table = reinterpret_cast<entry_word *>(tables.entries + current.start);
            const uint32_t w = next_entry(k, current.depth);
            const unsigned step = 1u << (k - current.depth);
            entry_word *p = table + (code >> current.depth);
            entry_word *const stop = p + (size_t{1} << current.width);
            do {
                *p = w;
                p += step;
            } while (p != stop);
            code = next_code(code, k);

            // Back to the table whose prefix the new code still has.
            while (top > 0 && (code & ((1u << level[top].depth) - 1)) != (level[top].code & ((1u << level[top].depth) - 1)))
                top--;
        }
    }
    return first_width;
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
    // The end-of-block code bounds every table it falls into.
    code_set.end_code_bits = n > 256 ? lengths[256] : MAX_CODE_BITS;

    // Codes per length; lengths above the longest allowed are counted in
    // one place past the others.
    unsigned *const count = code_set.count;
    for (unsigned k = 0; k <= MAX_CODE_BITS + 1; k++)
        count[k] = 0;
#pragma GCC unroll 2
    for (const uint8_t *length = lengths; length != lengths + n; length++) {
        unsigned k = *length;
        count[k > MAX_CODE_BITS ? MAX_CODE_BITS + 1 : k]++;
    }
    if (count[MAX_CODE_BITS + 1] != 0)
        return DECODE_TABLE_UNUSABLE;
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

    // The symbols' entries in canonical order: by length, then by symbol.
    // Symbols without a code go last, where they are not used.
    uint32_t *const sorted = code_set.sorted;
    uint32_t *place[MAX_CODE_BITS + 1];   // where the next symbol of each length goes
    place[shortest] = sorted;
    for (unsigned k = shortest; k < longest; k++)
        place[k + 1] = place[k] + count[k];
    code_set.real_codes = n - count[0];
    place[0] = sorted + code_set.real_codes;
    const unsigned simple_end = simple_count < n ? simple_count : n;
    const unsigned literal_end = simple_end < 256 ? simple_end : 256;
    decode_table_entry literal{};
    literal.op = DECODE_OP_LITERAL;
    uint32_t word = word_of(literal);
    for (const uint8_t *length = lengths; length != lengths + literal_end; length++, word += ENTRY_VALUE_ONE)
        *place[*length]++ = word;
    for (unsigned s = literal_end; s < simple_end; s++) {
        decode_table_entry entry{};
        entry.op = DECODE_OP_END_OF_BLOCK;
        entry.value = static_cast<uint16_t>(s);
        *place[lengths[s]]++ = word_of(entry);
    }
    for (unsigned k = shortest; k <= longest; k++)
        code_set.simple_end[k] = static_cast<unsigned>(place[k] - sorted);
    for (unsigned s = simple_end; s < n; s++) {
        decode_table_entry entry{};
        entry.op = extras[s - simple_count];
        entry.value = bases[s - simple_count];
        // Where a length or distance entry counts its extra bits too
        // (inflate.h), they are in bits_used from the start; the code's
        // bits are added where the entry is placed.
        if (DECODE_BITS_COUNT_EXTRA && entry.op <= 13)
            entry.bits_used = entry.op;
        *place[lengths[s]]++ = word_of(entry);
    }
    count[longest] += missing;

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
