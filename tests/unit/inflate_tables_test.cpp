// The Huffman decode table builder: its results, and every code of a code
// walked through the tables it builds.
#include <gtest/gtest.h>

#include "deflate_test_streams.h"
#include "inflate.h"

namespace {

struct walk_result {
    decode_table_entry entry;
    unsigned consumed;    // bits the entries took
    unsigned looked_at;   // index bits of the deepest table reached
};

// Decodes the code whose first bit is bit 0 of `bits` as the decoder does.
walk_result walk(const decode_table_entry *table, unsigned lookup_bits, uint32_t bits)
{
    walk_result r{table[bits & bit_mask[lookup_bits]], 0, lookup_bits};
    while (r.entry.op > DECODE_OP_LITERAL && r.entry.op != DECODE_OP_INVALID) {
        unsigned sub_bits = r.entry.op - 16u;
        r.consumed += r.entry.bits_used;
        r.looked_at = r.consumed + sub_bits;
        r.entry = table[r.entry.value + ((bits >> r.consumed) & bit_mask[sub_bits])];
    }
    r.consumed += entry_code_bits(r.entry);
    return r;
}

uint32_t reversed(uint32_t code, unsigned length)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < length; i++)
        r |= ((code >> (length - 1 - i)) & 1) << i;
    return r;
}

struct code_case {
    const char *what;
    std::vector<uint8_t> lengths;
    unsigned simple_count;
    bool distance;           // bases and extras of the distance codes
    unsigned wanted_bits;
    int expected_result;
};

std::vector<uint8_t> skewed_lit_lengths()
{
    // A literal/length code with lengths from 2 to 15, as Huffman would give
    // for steeply falling frequencies.
    std::vector<unsigned> freq(286);
    for (unsigned s = 0; s < 286; s++)
        freq[s] = 1 + (s < 20 ? 40000u >> (s / 2) : (s * 7919u) % 13);
    return huffman_lengths(freq, 15);
}

std::vector<uint8_t> short_end_code_lengths()
{
    // End of block in 3 bits, the literals in up to 11.
    std::vector<unsigned> freq(257, 1);
    freq[256] = 60000;
    for (unsigned s = 0; s < 40; s++)
        freq[s] = 3000 - s * 50;
    return huffman_lengths(freq, 15);
}

TEST(DecodeTables, EveryCodeDecodesToItsSymbol)
{
    std::vector<uint8_t> fixed_lit = fixed_lit_lengths();
    const code_case cases[] = {
        {"fixed literal/length code", fixed_lit, 257, false, 7, DECODE_TABLE_COMPLETE},
        {"fixed distance code (30 of 32 codes)", fixed_dist_lengths(), 0, true, 5, DECODE_TABLE_INCOMPLETE},
        {"skewed literal/length code up to 15 bits", skewed_lit_lengths(), 257, false, 9, DECODE_TABLE_COMPLETE},
        {"end of block shorter than the first table", short_end_code_lengths(), 257, false, 9, DECODE_TABLE_COMPLETE},
        {"single code of length 1", {0, 0, 1}, 0, true, 6, DECODE_TABLE_COMPLETE},
        {"code-length code", huffman_lengths({90, 3, 5, 40, 2, 60, 1, 1, 30, 8, 7, 2, 1, 4, 9, 1, 20, 50, 0}, 7), 19, false,
         7, DECODE_TABLE_COMPLETE},
    };
    for (const code_case &c : cases) {
        ASSERT_LE(c.lengths.size(), 288u) << c.what;
        decode_table_entry *table = nullptr;
        unsigned lookup_bits = c.wanted_bits;
        int result = build_decode_table(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), c.simple_count,
                                        c.distance ? distance_base : length_base,
                                        c.distance ? distance_extra : length_extra, &table, &lookup_bits);
        EXPECT_EQ(result, c.expected_result) << c.what;
        ASSERT_NE(table, nullptr) << c.what;
        std::vector<uint32_t> codes = canonical_codes(c.lengths);
        unsigned covered = 0;   // code space, in units of 2^-16
        for (unsigned s = 0; s < c.lengths.size(); s++) {
            unsigned length = c.lengths[s];
            if (!length)
                continue;
            covered += 1u << (16 - length);
            // Whatever bits follow the code must not change its decoding.
            for (uint32_t after : {0u, 0xffffu, 0x5a5au}) {
                uint32_t bits = reversed(codes[s], length) | (after << length);
                walk_result r = walk(table, lookup_bits, bits);
                EXPECT_EQ(r.consumed, length) << c.what << " symbol " << s;
                EXPECT_LE(r.looked_at, 16u) << c.what << " symbol " << s;
                if (s < c.simple_count) {
                    EXPECT_EQ(r.entry.op, s < 256 ? DECODE_OP_LITERAL : DECODE_OP_END_OF_BLOCK) << c.what << " " << s;
                    EXPECT_EQ(r.entry.value, s) << c.what;
                    // The end code ends on a table boundary.
                    if (s == 256) {
                        EXPECT_EQ(r.looked_at, length) << c.what;
                    }
                } else {
                    const uint8_t *extras = c.distance ? distance_extra : length_extra;
                    const uint16_t *bases = c.distance ? distance_base : length_base;
                    EXPECT_EQ(r.entry.op, extras[s - c.simple_count]) << c.what << " symbol " << s;
                    EXPECT_EQ(r.entry.value, bases[s - c.simple_count]) << c.what << " symbol " << s;
                }
            }
        }
        // Patterns no code has decode as invalid.
        if (covered < (1u << 16)) {
            unsigned longest = 0;
            for (uint8_t l : c.lengths)
                longest = l > longest ? l : longest;
            unsigned invalid = 0;
            for (uint32_t bits = 0; bits < (1u << longest); bits++)
                invalid += walk(table, lookup_bits, bits).entry.op == DECODE_OP_INVALID;
            EXPECT_EQ(invalid << (16 - longest), (1u << 16) - covered) << c.what;
        }
        free_decode_table(table);
    }
}

// Tables for decoding a block carry the extra bits of short enough length
// and distance codes in their first-level entries. Every code with every
// value of its extra bits, whatever bits follow, must give the same value
// and take the same bits as through the plain tables.
TEST(DecodeTables, BlockTablesFoldExtraBits)
{
    std::vector<unsigned> distance_freq(30);
    for (unsigned s = 0; s < 30; s++)
        distance_freq[s] = 1 + (s < 8 ? 5000u >> s : (s * 37u) % 11);
    // Short matches far more frequent than literals: length codes with
    // extra bits get short codes.
    std::vector<unsigned> match_freq(286, 1);
    for (unsigned s = 257; s < 273; s++)
        match_freq[s] = 4000;
    const code_case cases[] = {
        {"frequent short matches", huffman_lengths(match_freq, 15), 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_COMPLETE},
        {"fixed literal/length code", fixed_lit_lengths(), 257, false, 7, DECODE_TABLE_COMPLETE},
        {"fixed distance code", fixed_dist_lengths(), 0, true, 5, DECODE_TABLE_INCOMPLETE},
        {"skewed literal/length code", skewed_lit_lengths(), 257, false, INFLATE_DYNAMIC_LIT_BITS, DECODE_TABLE_COMPLETE},
        {"end of block shorter than the first table", short_end_code_lengths(), 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_COMPLETE},
        {"skewed distance code", huffman_lengths(distance_freq, 15), 0, true, INFLATE_DYNAMIC_DIST_BITS,
         DECODE_TABLE_COMPLETE},
    };
    for (const code_case &c : cases) {
        const uint8_t *extras = c.distance ? distance_extra : length_extra;
        const uint16_t *bases = c.distance ? distance_base : length_base;
        const unsigned n = static_cast<unsigned>(c.lengths.size());
        decode_table_entry *plain = nullptr, *block = nullptr;
        unsigned plain_bits = c.wanted_bits, block_bits = c.wanted_bits;
        ASSERT_EQ(build_decode_table(c.lengths.data(), n, c.simple_count, bases, extras, &plain, &plain_bits),
                  c.expected_result) << c.what;
        ASSERT_EQ(build_block_table(c.lengths.data(), n, c.simple_count, bases, extras, &block, &block_bits),
                  c.expected_result) << c.what;
        EXPECT_EQ(block_bits, plain_bits) << c.what;
        std::vector<uint32_t> codes = canonical_codes(c.lengths);
        unsigned folded = 0;
        for (unsigned s = c.simple_count; s < n; s++) {
            unsigned length = c.lengths[s];
            unsigned extra_bits = extras[s - c.simple_count];
            if (!length || extra_bits > 13)
                continue;
            for (uint32_t extra = 0; extra < (1u << extra_bits); extra++) {
                for (uint32_t after : {0u, 0x7fu, 0x2au}) {
                    uint32_t bits = reversed(codes[s], length) | extra << length | after << (length + extra_bits);
                    walk_result p = walk(plain, plain_bits, bits);
                    walk_result b = walk(block, block_bits, bits);
                    ASSERT_EQ(p.entry.op, extra_bits) << c.what << " symbol " << s;
                    // A folded entry has no extra bits left to read.
                    unsigned block_value = b.entry.value + ((bits >> b.consumed) & bit_mask[b.entry.op]);
                    EXPECT_EQ(block_value, bases[s - c.simple_count] + extra) << c.what << " symbol " << s;
                    EXPECT_EQ(b.consumed + b.entry.op, length + extra_bits) << c.what << " symbol " << s;
                    folded += b.entry.op == 0 && extra_bits > 0;
                }
            }
        }
        // Where codes with extra bits are short, some fit.
        if (c.what == std::string("frequent short matches") || c.what == std::string("skewed distance code")) {
            EXPECT_GT(folded, 0u) << c.what;
        }
        free_decode_table(plain);
        free_decode_table(block);
    }
}

// Every place of every table: each bit pattern as long as the longest code,
// decoded through the tables of both builders, must give what the code
// says, from the symbol whose code it starts with (or invalid where none
// does), with the folded extra bits where the block tables fold them. The
// tables are built up from the shortest codes, so a place that a code's
// first few patterns never reach is as likely to be wrong as any other.
TEST(DecodeTables, EveryBitPatternDecodesAsTheCode)
{
    std::vector<unsigned> match_freq(286, 1);
    for (unsigned s = 257; s < 273; s++)
        match_freq[s] = 4000;
    std::vector<unsigned> distance_freq(30);
    for (unsigned s = 0; s < 30; s++)
        distance_freq[s] = 1 + (s < 8 ? 5000u >> s : (s * 37u) % 11);
    std::vector<uint8_t> incomplete_lit = skewed_lit_lengths();
    incomplete_lit[40] = 0;   // a hole among the long codes
    std::vector<uint8_t> no_long_codes(257, 0);
    for (unsigned s = 0; s < 128; s++)
        no_long_codes[s] = 8;
    for (unsigned s = 128; s < 256; s++)
        no_long_codes[s] = 9;
    no_long_codes[256] = 9;   // 127 9-bit patterns left: dummies in the first table
    const code_case cases[] = {
        {"fixed literal/length code", fixed_lit_lengths(), 257, false, 7, DECODE_TABLE_COMPLETE},
        {"fixed distance code", fixed_dist_lengths(), 0, true, 5, DECODE_TABLE_INCOMPLETE},
        {"skewed literal/length code up to 15 bits", skewed_lit_lengths(), 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_COMPLETE},
        {"the same, narrow first table and subtables of subtables", skewed_lit_lengths(), 257, false, 3,
         DECODE_TABLE_COMPLETE},
        {"incomplete: dummies in subtables", incomplete_lit, 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_INCOMPLETE},
        {"incomplete: dummies in the first table", no_long_codes, 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_INCOMPLETE},
        {"end of block shorter than the first table", short_end_code_lengths(), 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_COMPLETE},
        {"frequent short matches", huffman_lengths(match_freq, 15), 257, false, INFLATE_DYNAMIC_LIT_BITS,
         DECODE_TABLE_COMPLETE},
        {"skewed distance code, 8-bit table", huffman_lengths(distance_freq, 15), 0, true, 8, DECODE_TABLE_COMPLETE},
        {"skewed distance code, 9-bit table", huffman_lengths(distance_freq, 15), 0, true, 9, DECODE_TABLE_COMPLETE},
        {"single code of length 1", {0, 0, 1}, 0, true, 6, DECODE_TABLE_COMPLETE},
        {"single code of 12 bits", {0, 0, 0, 12}, 0, true, 8, DECODE_TABLE_INCOMPLETE},
        {"code-length code", huffman_lengths({90, 3, 5, 40, 2, 60, 1, 1, 30, 8, 7, 2, 1, 4, 9, 1, 20, 50, 0}, 7), 19, false,
         7, DECODE_TABLE_COMPLETE},
    };
    for (const code_case &c : cases) {
        const uint8_t *extras = c.distance ? distance_extra : length_extra;
        const uint16_t *bases = c.distance ? distance_base : length_base;
        const unsigned n = static_cast<unsigned>(c.lengths.size());
        unsigned longest = 0;
        for (uint8_t l : c.lengths)
            longest = l > longest ? l : longest;
        // The symbol each pattern starts with, -1 for none.
        std::vector<int> symbol_of(size_t{1} << longest, -1);
        std::vector<uint32_t> codes = canonical_codes(c.lengths);
        for (unsigned s = 0; s < n; s++) {
            if (!c.lengths[s])
                continue;
            for (uint32_t above = 0; above < (1u << (longest - c.lengths[s])); above++)
                symbol_of[reversed(codes[s], c.lengths[s]) | above << c.lengths[s]] = static_cast<int>(s);
        }
        for (bool block : {false, true}) {
            decode_table_entry *table = nullptr;
            unsigned lookup_bits = c.wanted_bits;
            int result = (block ? build_block_table : build_decode_table)(c.lengths.data(), n, c.simple_count, bases,
                                                                         extras, &table, &lookup_bits);
            ASSERT_EQ(result, c.expected_result) << c.what;
            unsigned wrong = 0;
            for (uint32_t bits = 0; bits < symbol_of.size(); bits++) {
                walk_result r = walk(table, lookup_bits, bits);
                int s = symbol_of[bits];
                bool right;
                if (s < 0) {
                    right = r.entry.op == DECODE_OP_INVALID;
                } else if (static_cast<unsigned>(s) < c.simple_count) {
                    right = r.entry.op == (s < 256 ? DECODE_OP_LITERAL : DECODE_OP_END_OF_BLOCK) &&
                            r.entry.value == s && r.consumed == c.lengths[s];
                } else {
                    const unsigned length = c.lengths[s], extra_bits = extras[s - c.simple_count];
                    const unsigned base = bases[s - c.simple_count];
                    if (r.entry.op == 0 && extra_bits > 0) {
                        // Folded: the value and the bits consumed include the extra bits.
                        right = block && r.consumed == length + extra_bits &&
                                r.entry.value == base + ((bits >> length) & bit_mask[extra_bits]);
                    } else {
                        right = r.entry.op == extra_bits && r.entry.value == base && r.consumed == length;
                    }
                }
                wrong += !right;
                if (!right && wrong <= 3) {
                    ADD_FAILURE() << c.what << (block ? " (block tables)" : "") << ": pattern " << bits << " gives op "
                                  << unsigned{r.entry.op} << " value " << r.entry.value << " after " << r.consumed
                                  << " bits; its symbol is " << s;
                }
            }
            EXPECT_EQ(wrong, 0u) << c.what;
            free_decode_table(table);
        }
    }
}

TEST(DecodeTables, ResultsAndWidths)
{
    struct {
        const char *what;
        std::vector<uint8_t> lengths;
        unsigned wanted_bits;
        int expected_result;
        unsigned expected_bits;   // first-level width returned; ~0u: not looked at
    } cases[] = {
        {"all lengths zero", std::vector<uint8_t>(30), 6, DECODE_TABLE_UNUSABLE, 0},
        {"over-subscribed", {1, 1, 1}, 6, DECODE_TABLE_UNUSABLE, ~0u},
        {"over-subscribed at the longest length", {1, 2, 2, 2}, 6, DECODE_TABLE_UNUSABLE, ~0u},
        {"a length above 16", {1, 2, 17}, 6, DECODE_TABLE_UNUSABLE, ~0u},
        {"incomplete", {2, 2}, 6, DECODE_TABLE_INCOMPLETE, ~0u},
        {"single code of length 1", {1}, 6, DECODE_TABLE_COMPLETE, 1},
        {"single code longer than 1", {0, 3}, 6, DECODE_TABLE_INCOMPLETE, ~0u},
        {"requested width clamped to the longest code", {1, 2, 3, 3}, 9, DECODE_TABLE_COMPLETE, 3},
        {"requested width raised to the shortest code", {2, 2, 2, 2}, 1, DECODE_TABLE_COMPLETE, 2},
    };
    for (auto &c : cases) {
        decode_table_entry *table = reinterpret_cast<decode_table_entry *>(&c);   // must be replaced
        unsigned bits = c.wanted_bits;
        int result = build_decode_table(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), 0, distance_base,
                                        distance_extra, &table, &bits);
        EXPECT_EQ(result, c.expected_result) << c.what;
        if (c.expected_bits != ~0u) {
            EXPECT_EQ(bits, c.expected_bits) << c.what;
        }
        EXPECT_EQ(table == nullptr, result == DECODE_TABLE_UNUSABLE) << c.what;
        free_decode_table(table);
    }

    // The first table of a literal/length code ends where its end-of-block
    // code does when that is shorter than the width asked for.
    std::vector<uint8_t> lengths = short_end_code_lengths();
    ASSERT_LT(lengths[256], 9);
    decode_table_entry *table;
    unsigned bits = 9;
    ASSERT_EQ(build_decode_table(lengths.data(), 257, 257, length_base, length_extra, &table, &bits),
              DECODE_TABLE_COMPLETE);
    EXPECT_EQ(bits, lengths[256]);
    free_decode_table(table);
}

} // namespace
