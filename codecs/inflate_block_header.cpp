// Deflate block headers: the stored block's lengths, the fixed code and the
// transmission of dynamic codes (RFC 1951 sections 3.2.3 to 3.2.7).
#include "inflate.h"

namespace {

constexpr unsigned MAX_LIT_LENGTH_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;

// Widths asked of the table builder for the first-level tables.
constexpr unsigned FIXED_LIT_BITS = 7, FIXED_DIST_BITS = 5;
// Wide dynamic tables resolve most codes, with their extra bits, in one
// lookup (see build_block_table); they take 4 KiB and 1 KiB.
constexpr unsigned DYNAMIC_LIT_BITS = INFLATE_DYNAMIC_LIT_BITS, DYNAMIC_DIST_BITS = INFLATE_DYNAMIC_DIST_BITS;
constexpr unsigned CODE_LENGTH_BITS = 7;

// Takes n bits (n at most 16) from a bit buffer that holds at least n.
inline unsigned take_bits(bit_buffer_t &bits, unsigned &count, unsigned n)
{
    unsigned value = static_cast<unsigned>(bits) & bit_mask[n];
    bits >>= n;
    count -= n;
    return value;
}

// Makes at least n bits (n at most 16) available: with one word load while
// a word of input is buffered, else a byte at a time through need_bits.
// The count goes to need_bits through a copy, so that the caller's can stay
// in a register.
inline bit_buffer_t ensure_bits(inflate_context *c, bit_buffer_t bits, unsigned &count, unsigned n)
{
    if (count >= n)
        return bits;
    if (static_cast<unsigned>(c->in_end) - c->in_pos >= sizeof(bit_buffer_t)) {
        bits |= load_input_word(c->in_buf + c->in_pos) << count;
        c->in_pos += (BIT_BUFFER_BITS - 1 - count) / 8;
        count |= BIT_BUFFER_BITS - 8;
        return bits;
    }
    unsigned available = count;
    bits = need_bits(c, bits, available, n);
    count = available;
    return bits;
}

// Stored and fixed blocks come one per a few kilobytes at most, and their
// starts are small beside what the block then costs: compiled for size.
[[gnu::cold]] void start_stored_block(inflate_context *c, bit_buffer_t bits, unsigned count)
{
    // The lengths start on the next byte boundary.
    bits >>= count % 8;
    count -= count % 8;
    bits = need_bits(c, bits, count, 16);
    unsigned len = take_bits(bits, count, 16);
    bits = need_bits(c, bits, count, 16);
    unsigned nlen = take_bits(bits, count, 16);
    if (len != (~nlen & 0xffff))
        abort_inflate(c, inflate_error::stored_length_mismatch);
    c->stored_left = len;
    c->stored_bits = bits;
    c->stored_bit_count = count;
    c->stored_pos = c->window_fill;
    c->block_kind = BLOCK_KIND_STORED;
}

[[gnu::cold]] void start_fixed_block(inflate_context *c, bit_buffer_t bits, unsigned count)
{
    c->bits = bits;
    c->bit_count = static_cast<uint8_t>(count);
    // RFC 1951 3.2.6: the fixed literal/length and distance code lengths.
    uint8_t lengths[288];
    for (unsigned i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    unsigned lit_bits = FIXED_LIT_BITS;
    build_block_table(lengths, 288, 257, length_base, length_extra, &c->lit_table, &lit_bits);
    for (unsigned i = 0; i < 30; i++)
        lengths[i] = 5;
    // Codes 30 and 31 are left out, so this code is incomplete by design.
    unsigned dist_bits = FIXED_DIST_BITS;
    build_block_table(lengths, 30, 0, distance_base, distance_extra, &c->dist_table, &dist_bits);
    start_coded_block(c, lit_bits, dist_bits);
}

void start_dynamic_block(inflate_context *c, bit_buffer_t bits, unsigned count)
{
    {
        // Through a copy, so that count can stay in a register.
        unsigned available = count;
        bits = need_bits(c, bits, available, 14);
        count = available;
    }
    unsigned lit_codes = take_bits(bits, count, 5) + 257;
    unsigned dist_codes = take_bits(bits, count, 5) + 1;
    unsigned length_codes = take_bits(bits, count, 4) + 4;
    if (lit_codes > MAX_LIT_LENGTH_CODES)
        abort_inflate(c, inflate_error::too_many_literal_codes);
    if (dist_codes > MAX_DISTANCE_CODES)
        abort_inflate(c, inflate_error::too_many_distance_codes);

    uint8_t code_length_lengths[19] = {};
    for (unsigned i = 0; i < length_codes; i++) {
        bits = ensure_bits(c, bits, count, 3);
        code_length_lengths[code_length_order[i]] = static_cast<uint8_t>(take_bits(bits, count, 3));
    }
    unsigned cl_bits = CODE_LENGTH_BITS;
    int cl_result = build_decode_table(code_length_lengths, 19, 19, nullptr, nullptr, &c->lit_table, &cl_bits);
    if (cl_result == DECODE_TABLE_UNUSABLE)
        abort_inflate(c, inflate_error::code_length_code_unusable);
    if (cl_result == DECODE_TABLE_INCOMPLETE)
        abort_inflate(c, inflate_error::code_length_code_incomplete);

    // Literal/length and distance lengths form one sequence; repeats may
    // cross from one part into the other. Repeats are stored a word at a
    // time, past the last length by up to a word less one byte.
    uint8_t lengths[MAX_LIT_LENGTH_CODES + MAX_DISTANCE_CODES + MACHINE_WORD_BYTES - 1];
    uint8_t *out = lengths;
    uint8_t *const out_end = lengths + lit_codes + dist_codes;
    const decode_table_entry *const cl_table = c->lit_table;
    const unsigned cl_width = cl_bits;
    const unsigned cl_mask = bit_mask[cl_width];
    while (out != out_end) {
        bits = ensure_bits(c, bits, count, cl_width);
        const decode_table_entry e = cl_table[bits & cl_mask];
        // The code-length code is one table level; its only entry that is
        // not a symbol is the spare pattern of a one-code code.
        if (e.op != DECODE_OP_LITERAL)
            abort_inflate(c, inflate_error::bad_code_length_symbol);
        bits >>= e.bits_used;
        count -= e.bits_used;
        unsigned symbol = e.value;
        if (symbol < 16) {
            *out++ = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned repeat, value;
        if (symbol == 16) {
            // The previous length; before the first one, zero.
            bits = ensure_bits(c, bits, count, 2);
            repeat = 3 + take_bits(bits, count, 2);
            value = out == lengths ? 0 : out[-1];
        } else if (symbol == 17) {
            bits = ensure_bits(c, bits, count, 3);
            repeat = 3 + take_bits(bits, count, 3);
            value = 0;
        } else {
            bits = ensure_bits(c, bits, count, 7);
            repeat = 11 + take_bits(bits, count, 7);
            value = 0;
        }
        if (repeat > static_cast<unsigned>(out_end - out))
            abort_inflate(c, inflate_error::code_length_repeat_overflow);
        const machine_word_t word = value * (~machine_word_t{0} / 0xff);
        for (unsigned done = 0; done < repeat; done += MACHINE_WORD_BYTES)
            store_word_unaligned(out + done, word);
        out += repeat;
    }
    free_decode_table(c->lit_table);
    c->lit_table = nullptr;
    c->bits = bits;
    c->bit_count = static_cast<uint8_t>(count);

    // Without an end-of-block code the block could never end.
    if (lengths[256] == 0)
        abort_inflate(c, inflate_error::missing_end_of_block);
    unsigned lit_bits = DYNAMIC_LIT_BITS;
    int lit_result = build_block_table(lengths, lit_codes, 257, length_base, length_extra, &c->lit_table, &lit_bits);
    // Symbol 256 has a code, so an unusable code is an over-subscribed one.
    if (lit_result == DECODE_TABLE_UNUSABLE)
        abort_inflate(c, inflate_error::literal_code_oversubscribed);
    if (lit_result == DECODE_TABLE_INCOMPLETE)
        abort_inflate(c, inflate_error::literal_code_incomplete);
    unsigned dist_bits = DYNAMIC_DIST_BITS;
    int dist_result = build_block_table(lengths + lit_codes, dist_codes, 0, distance_base, distance_extra,
                                        &c->dist_table, &dist_bits);
    if (dist_result == DECODE_TABLE_UNUSABLE && dist_bits == 0) {
        // Every distance length zero: RFC 1951 3.2.7 allows it for a block
        // of literals only; any match in it is invalid.
        c->dist_table = build_invalid_table();
    } else if (dist_result == DECODE_TABLE_UNUSABLE) {
        abort_inflate(c, inflate_error::distance_code_oversubscribed);
    } else if (dist_result == DECODE_TABLE_INCOMPLETE) {
        abort_inflate(c, inflate_error::distance_code_incomplete);
    }
    start_coded_block(c, lit_bits, dist_bits);
}

} // namespace

void start_coded_block(inflate_context *c, unsigned lit_bits, unsigned dist_bits)
{
    c->lit_lookup_bits = lit_bits;
    c->dist_lookup_bits = dist_bits;
    c->lit_mask = bit_mask[lit_bits];
    c->dist_mask = bit_mask[dist_bits];
    c->coded_bits = c->bits;
    c->coded_bit_count = c->bit_count;
    c->coded_pos = c->window_fill;
    c->block_kind = BLOCK_KIND_CODED;
}

void read_block_header(inflate_context *c)
{
    unsigned count = c->bit_count;
    bit_buffer_t bits = need_bits(c, c->bits, count, 3);
    c->final_block_seen = static_cast<uint8_t>(take_bits(bits, count, 1));
    switch (take_bits(bits, count, 2)) {
    case 0:
        start_stored_block(c, bits, count);
        break;
    case 1:
        start_fixed_block(c, bits, count);
        break;
    case 2:
        start_dynamic_block(c, bits, count);
        break;
    default:
        abort_inflate(c, inflate_error::bad_block_type);
    }
    c->want_block_header = 0;
}
