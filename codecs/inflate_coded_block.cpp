// Decoding a Huffman-coded deflate block into the window.
//
// Two loops share the block's state. The fast loop runs while enough input is
// buffered for a whole round and the window has room for a round's literals:
// it refills the bit buffer (a machine word, machine_word.h) with one
// unaligned word load, decodes several literals or one length/distance pair
// per refill, and loads the next code's table entry while a match is copied.
// First-level table entries of length and distance codes carry their extra
// bits where they fit (build_block_table), so most codes take one lookup.
// The fast loop is written once, as a template of the bit buffer's width
// (decode_fast_body): on 64-bit targets it holds entries as words and copies
// matches in whole steps that may run past their end, into the linear
// window's bytes not produced yet (inflate.h); on 32-bit targets, whose few
// registers would otherwise go to the stack, it copies in machine words
// without calls, within the circular window. Its bounds checks are the same
// code for both widths. It never reads
// the input descriptor and never stops in the middle of a symbol, so it takes
// exactly the bits the careful loop would. A match that would reach the end
// of the window is handed to copy_match; near the end of the buffered input
// or of the window, the careful loop takes over: it asks for bits a byte at a
// time (refilling from the descriptor as needed), copies matches in chunks
// that stop at the end of the window, and hands a full window out in the
// middle of a match, to resume the copy on the next call.
#include "inflate.h"

#include "cpu_features.h"
#include "messages.h"

#include <bit>
#include <type_traits>
#include <string.h>

namespace {

constexpr unsigned WORD_BITS = BIT_BUFFER_BITS;
// Bits a code's table lookups may look at, through every table level (codes
// are at most 15 bits; a table may reach one bit further).
constexpr unsigned MAX_CODE_LOOKAHEAD = 16;
// Bits a literal found in the first table takes at most.
constexpr unsigned MAX_FIRST_LEVEL_BITS = INFLATE_DYNAMIC_LIT_BITS;
// Input bytes one round may need: at most five refills, each advancing less
// than a word and loading one word.
constexpr unsigned FAST_INPUT_BYTES = 5 * sizeof(bit_buffer_t);
// Eight bytes in machine words (one or two), all read before any is
// written. A 64-bit value on a 32-bit target would pass through the stack.
inline void copy8(unsigned char *to, const unsigned char *from)
{
    machine_word_t words[8 / MACHINE_WORD_BYTES];
    for (unsigned i = 0; i < 8 / MACHINE_WORD_BYTES; i++)
        words[i] = load_word_unaligned(from + i * MACHINE_WORD_BYTES);
    for (unsigned i = 0; i < 8 / MACHINE_WORD_BYTES; i++)
        store_word_unaligned(to + i * MACHINE_WORD_BYTES, words[i]);
}

// Sixteen bytes, all read before any is written (one vector register where
// the target has them): the step of the linear window's copies.
[[maybe_unused]] inline void copy16(unsigned char *to, const unsigned char *from)
{
    unsigned char bytes[16];
    memcpy(bytes, from, 16);
    memcpy(to, bytes, 16);
}

// Copies 1 to 16 bytes: a first and a last piece of the same size, which
// together cover the length. Both are read before either is written, so the
// source may overlap the destination (as with memmove). Nothing past the
// length is written: the bytes after a match may still be in use.
inline void copy_short(unsigned char *to, const unsigned char *from, unsigned length)
{
    if (length >= 8) {
        machine_word_t head[8 / MACHINE_WORD_BYTES], tail[8 / MACHINE_WORD_BYTES];
        for (unsigned i = 0; i < 8 / MACHINE_WORD_BYTES; i++) {
            head[i] = load_word_unaligned(from + i * MACHINE_WORD_BYTES);
            tail[i] = load_word_unaligned(from + length - 8 + i * MACHINE_WORD_BYTES);
        }
        for (unsigned i = 0; i < 8 / MACHINE_WORD_BYTES; i++) {
            store_word_unaligned(to + i * MACHINE_WORD_BYTES, head[i]);
            store_word_unaligned(to + length - 8 + i * MACHINE_WORD_BYTES, tail[i]);
        }
    } else if (length >= 4) {
        uint32_t head = load_u32_unaligned(from), tail = load_u32_unaligned(from + length - 4);
        store_u32_unaligned(to, head);
        store_u32_unaligned(to + length - 4, tail);
    } else {
        // 1 to 3 bytes: the first, the middle and the last one.
        unsigned char first = from[0], middle = from[length / 2], last = from[length - 1];
        to[0] = first;
        to[length / 2] = middle;
        to[length - 1] = last;
    }
}

// Copies the pending match, copy_distance back, in chunks that stop at the
// end of the window (and, in a circular window, where the source reaches
// it). Returns true when the window became full (the copy may still be
// pending).
bool copy_match(inflate_context *c, unsigned &pos)
{
    unsigned char *window = c->window;
    const unsigned distance = c->copy_distance;
    while (c->copy_left) {
        unsigned chunk = INFLATE_WINDOW_SIZE - pos;
        const unsigned char *from;
        if constexpr (INFLATE_LINEAR_WINDOW) {
            // In the window or in the history before it.
            from = window + pos - distance;
        } else {
            const unsigned at = (pos - distance) & (INFLATE_WINDOW_SIZE - 1);
            if (chunk > INFLATE_WINDOW_SIZE - at)
                chunk = INFLATE_WINDOW_SIZE - at;
            from = window + at;
        }
        if (chunk > c->copy_left)
            chunk = c->copy_left;
        unsigned char *to = window + pos;
        if (from + chunk <= to || to + chunk <= from) {
            memcpy(to, from, chunk);
        } else {
            // Overlapping: byte by byte, so the copy repeats its pattern.
            for (unsigned i = 0; i < chunk; i++)
                to[i] = from[i];
        }
        pos += chunk;
        c->copy_left -= chunk;
        if (pos == INFLATE_WINDOW_SIZE) {
            c->copy_pending = c->copy_left != 0;
            return true;
        }
    }
    c->copy_pending = 0;
    return false;
}

// A distance must stay within the bytes produced for this stream: window
// bytes before them were never written.
inline void check_distance(inflate_context *c, unsigned distance, unsigned pos)
{
    if (distance > pos && c->total_out == 0)
        abort_inflate(c, inflate_error::distance_too_far);
}

// Where a coded block stands between the two loops.
struct block_cursor {
    bit_buffer_t bits;
    unsigned count;
    unsigned pos;
};

enum class symbol_result { more, window_full, end_of_block };
enum class fast_result { stopped, end_of_block, match_pending };

// How far back a word copy of a pattern of d bytes (d below 8) may read: the
// smallest whole number of periods that is at least a word.
constexpr uint8_t pattern_reach[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies a match that ends before the end of the window; its source is in
// the window or in the history before it. In the linear window, the copies
// at a distance of 1 or of 8 to 15 may run up to 15 bytes past the end of
// the match, into bytes not produced yet or into the slack after the window
// (the fast loop copies those at 16 or more itself there); the other copies
// stop exactly at the end of the match.
inline void copy_in_window(unsigned char *to, unsigned length, unsigned distance)
{
    const unsigned char *from = to - distance;
    if (length <= 16 && distance >= length) {
        // Most matches: short and clear of their source.
        copy_short(to, from, length);
    } else if (distance >= 8) {
        if constexpr (INFLATE_LINEAR_WINDOW) {
            // Words in order, each reading bytes already final, the last
            // one up to 7 bytes past the match.
            unsigned char *const end = to + length;
            do {
                copy8(to, from);
                to += 8;
                from += 8;
            } while (to < end);
            return;
        }
        // Words in order, each reading bytes already final, and a last word
        // ending with the match.
        unsigned n = 0;
        for (; n + 8 < length; n += 8)
            copy8(to + n, from + n);
        copy8(to + length - 8, from + length - 8);
    } else if (distance == 1) {
        // One byte repeated: whole words of it. With 64-bit registers, two
        // words a step, the last step up to 15 bytes past the match; on a
        // 32-bit target, the last word ends with the match. (A call to the
        // C library's fill would cost the fast loop its values in
        // registers.)
        const machine_word_t pattern = static_cast<machine_word_t>(~machine_word_t{0} / 255 * *from);
        if constexpr (INFLATE_LINEAR_WINDOW) {
            unsigned char *const end = to + length;
            do {
                store_word_unaligned(to, pattern);
                store_word_unaligned(to + 8, pattern);
                to += 16;
            } while (to < end);
            return;
        }
        if (length < MACHINE_WORD_BYTES) {
            for (unsigned n = 0; n < length; n++)
                to[n] = *from;
            return;
        }
        for (unsigned n = 0; n + MACHINE_WORD_BYTES < length; n += MACHINE_WORD_BYTES)
            store_word_unaligned(to + n, pattern);
        store_word_unaligned(to + length - MACHINE_WORD_BYTES, pattern);
    } else {
        // A short pattern: its first word byte by byte, then words that read
        // a whole number of periods back, at least a word back, so that all
        // they read is final.
        unsigned n = 0;
        for (; n < 8 && n < length; n++)
            to[n] = from[n];
        // Never before the source: the reach is less than a word more than
        // the distance.
        const unsigned reach = pattern_reach[distance];
        for (; n + 8 <= length; n += 8)
            copy8(to + n, to + n - reach);
        for (; n < length; n++)
            to[n] = *(to + n - reach);
    }
}

// Copies a match of the circular window whose source wraps to the end of
// the window, where the bytes of the previous window still stand: a first
// part from there (at or after the destination, so a forward copy reads
// every byte before it is overwritten), then the rest from the start of the
// window, the same distance back. pos is the destination's position.
[[maybe_unused]] inline void copy_wrapped(unsigned char *window, unsigned char *out, unsigned length, unsigned distance, unsigned pos)
{
    const unsigned char *from = window + INFLATE_WINDOW_SIZE - (distance - pos);
    unsigned first = distance - pos < length ? distance - pos : length;
    if (first >= 3 && first <= 16) {
        copy_short(out, from, first);
    } else if (first > 16 && from >= out + 8) {
        // The source at least a word ahead: words in order, each read before
        // the stores reach it, and a last word ending with the part.
        unsigned n = 0;
        for (; n + 8 < first; n += 8)
            copy8(out + n, from + n);
        copy8(out + first - 8, from + first - 8);
    } else {
        for (unsigned n = 0; n < first; n++)
            out[n] = from[n];
    }
    if (first < length)
        copy_in_window(out + first, length - first, distance);
}

// The fast loop, written once for both bit buffer widths. What the width
// changes is decided by constants derived from it, each in one place:
//
//   bits after a refill   WIDTH - 8 or more: 24 on 32-bit targets, 56 on
//                         64-bit ones (a refill adds whole bytes)
//   literals a refill     as many first-table literals as leave bits for the
//   serves                lookup of the next (2 and 4)
//   a whole match         56 bits hold a length code with its extra bits and
//   without refill        a distance code with its own; 24 do not, so the
//                         32-bit loop refills before the distance code and
//                         before extra bits when the buffer runs short
//   table entries         with 64-bit registers the first-table entry of a
//                         length or distance code counts its extra bits in
//                         bits_used (DECODE_BITS_COUNT_EXTRA): one shift
//                         takes both; entries are then held as words, whose
//                         low byte is bits_used, so that the bit count only
//                         ever has whole entries subtracted (its low byte
//                         stays exact, what borrows above it is never read)
//   the window            linear with 64-bit registers (copies in 16-byte
//                         steps that may run past the match), circular on
//                         32-bit targets (inflate.h)
//
// The bounds checks are the same for both: the loop runs while the input
// holds FAST_INPUT_BYTES and the window the room of a round; a match that
// would reach within a round's room of the end of the window is handed to
// copy_match (copy_left and copy_distance describe it); a distance that
// reaches before the window position is checked once, against the stream's
// first byte. The loop stops at the end of the block too. The cursor comes
// and goes through the context (coded_bits, coded_bit_count, coded_pos),
// which the loop needs anyway, so that no register is kept for a reference
// to it (on MIPS32 that register cost a spill in the loop); inside, it is in
// locals, with pointers in place of positions.
template <typename bits_t>
__attribute__((always_inline)) inline fast_result decode_fast_body(inflate_context *c)
{
    constexpr unsigned WIDTH = sizeof(bits_t) * 8;
    constexpr bool WIDE = WIDTH >= 64;
    static_assert(WIDE == INFLATE_LINEAR_WINDOW && WIDE == DECODE_BITS_COUNT_EXTRA && WIDTH == WORD_BITS);
    constexpr bool LE = TARGET_IS_LITTLE_ENDIAN;
    constexpr unsigned REFILLED = WIDTH - 8;
    // Literals one refill serves. Right after a refill the whole word holds
    // input (the count claims only the whole bytes added), so the lookup of
    // the code after them may come before the next refill where the word's
    // bits left suffice for it: it reads them, the refill then follows
    // before any are consumed.
    constexpr unsigned LITERALS = WIDE ? 4 : 2;
    static_assert(REFILLED - (LITERALS - 1) * MAX_FIRST_LEVEL_BITS >= MAX_FIRST_LEVEL_BITS);
    constexpr bool LOOKUP_BEFORE_REFILL = WIDTH - LITERALS * MAX_FIRST_LEVEL_BITS >= MAX_FIRST_LEVEL_BITS;
    // Whether one refill holds a whole match: a length code (with table
    // lookahead) and 5 extra bits, a distance code and 13 extra bits.
    constexpr bool MATCH_PER_REFILL = REFILLED >= MAX_CODE_LOOKAHEAD + 5 + MAX_CODE_LOOKAHEAD + 13;
    static_assert(MATCH_PER_REFILL == WIDE);
    // Room a round needs in the window: its literals, and one byte more, as
    // the fast loop never fills the window (a full window is handed out by
    // the careful loop or by copy_match, which keep the copy's progress).
    constexpr unsigned OUTPUT_ROOM = LITERALS + 1;
    using entry_t = std::conditional_t<WIDE, uint32_t, decode_table_entry>;

    unsigned char *const window = c->window;
    const decode_table_entry *const lit = c->lit_table;
    const decode_table_entry *const dist = c->dist_table;
    const unsigned lit_mask = c->lit_mask, dist_mask = c->dist_mask;
    if (static_cast<unsigned>(c->in_end) - c->in_pos < FAST_INPUT_BYTES ||
        c->coded_pos > INFLATE_WINDOW_SIZE - OUTPUT_ROOM)
        return fast_result::stopped;
    const unsigned char *in = c->in_buf + c->in_pos;
    const unsigned char *const in_limit = c->in_buf + c->in_end - FAST_INPUT_BYTES;
    unsigned char *out = window + c->coded_pos;
    unsigned char *const out_limit = window + INFLATE_WINDOW_SIZE - OUTPUT_ROOM;
    // Matches reach back to the stream's first byte while its first window
    // is filled; later, a linear window has the history before it (any
    // distance goes), and a circular one the previous window's bytes at its
    // end.
    const bool first_window = c->total_out == 0;
    // In a linear window, the lowest address a source may lie at, as a
    // number: the history's start after the first window, where any distance
    // goes.
    [[maybe_unused]] const uintptr_t lowest =
        reinterpret_cast<uintptr_t>(window) - (first_window ? 0 : INFLATE_HISTORY_SIZE);
    bits_t bits = c->coded_bits;
    unsigned count = c->coded_bit_count;   // wide: only the low byte counts
    fast_result result = fast_result::stopped;

    // Entries by value: one load, the fields then come from a register.
    auto entry = [](const decode_table_entry *table, size_t index) __attribute__((always_inline)) {
        if constexpr (WIDE)
            return std::bit_cast<uint32_t>(table[index]);
        else
            return table[index];
    };
    auto used = [](entry_t e) __attribute__((always_inline)) -> unsigned {
        if constexpr (WIDE)
            return LE ? e & 0xff : e >> 24;
        else
            return e.bits_used;
    };
    auto op = [](entry_t e) __attribute__((always_inline)) -> unsigned {
        if constexpr (WIDE)
            return LE ? (e >> 8) & 0xff : (e >> 16) & 0xff;
        else
            return e.op;
    };
    auto value = [](entry_t e) __attribute__((always_inline)) -> unsigned {
        if constexpr (WIDE)
            return LE ? e >> 16 : e & 0xffff;
        else
            return e.value;
    };
    auto refill = [&]() __attribute__((always_inline)) {
        if constexpr (WIDE) {
            bits |= load_input_word(in) << (count & 63);
            in += (~count >> 3) & 7;
        } else {
            // count is below WIDTH, so WIDTH - 1 - count is count with its
            // low bits flipped: one instruction fewer than the subtraction.
            bits |= load_input_word(in) << count;
            in += (count ^ (WIDTH - 1)) / 8;
        }
        count |= REFILLED;
    };
    auto consume_bits = [&](unsigned n) __attribute__((always_inline)) {
        bits >>= n;
        count -= n;
    };
    // The bits of an entry: with words, the whole entry is subtracted (a
    // shift looks at the low six bits of its count only).
    auto consume = [&](entry_t e) __attribute__((always_inline)) {
        if constexpr (WIDE && LE) {
            bits >>= e & 63;
            count -= e;
        } else {
            consume_bits(used(e));
        }
    };
    // Follows links (op above 16) down to the entry of the code, whose bits
    // are left for the caller to consume. The mask is computed rather than
    // looked up, as it sits on the chain from one entry to the next.
    auto find = [&](const decode_table_entry *table, entry_t e, inflate_error invalid) __attribute__((always_inline)) {
        while (op(e) > DECODE_OP_LITERAL) {
            if (op(e) == DECODE_OP_INVALID)
                abort_inflate(c, invalid);
            consume(e);
            e = entry(table, value(e) + (static_cast<unsigned>(bits) & ((1u << (op(e) - 16)) - 1)));
        }
        return e;
    };
    // A length or distance: the base plus its op extra bits, which follow
    // the code.
    auto take_value = [&](entry_t e) __attribute__((always_inline)) {
        if constexpr (DECODE_BITS_COUNT_EXTRA) {
            // The extra bits are the top op bits of those the entry takes.
            const unsigned extra = op(e);
            unsigned v = value(e) + (static_cast<unsigned>(bits >> (used(e) - extra)) & ((1u << extra) - 1));
            consume(e);
            return v;
        } else {
            consume(e);
            unsigned v = value(e);
            if (op(e) != 0) {
                if (count < op(e))
                    refill();
                // The low op bits (op is 1 to 13), shifted up to the top of
                // the word and back: a shift count of 32 - op is -op in the
                // five bits a variable shift looks at, so this takes one
                // instruction fewer than a mask made by shifting.
                static_assert(WIDTH == 32);
                const unsigned up = (0u - op(e)) & 31;
                v += (static_cast<uint32_t>(bits) << up) >> up;
                consume_bits(op(e));
            }
            return v;
        }
    };
    auto store_literal = [&](entry_t e) __attribute__((always_inline)) {
        consume(e);
        *out++ = static_cast<unsigned char>(value(e));
    };

    // Every round starts with a refilled buffer and the first-table entry of
    // its first code already loaded.
    refill();
    entry_t e = entry(lit, bits & lit_mask);
    for (;;) {
        if (op(e) == DECODE_OP_LITERAL) {
            // Literals found in the first table, as many as one refill
            // serves (the loop is unrolled: its count is a constant).
            for (unsigned k = 1;; k++) {
                store_literal(e);
                if (k == LITERALS)
                    goto next_round;
                e = entry(lit, bits & lit_mask);
                if (op(e) != DECODE_OP_LITERAL)
                    break;
            }
            refill();
        }
        if (op(e) > DECODE_OP_LITERAL) {
            e = find(lit, e, inflate_error::bad_literal_length_symbol);
            if (op(e) == DECODE_OP_LITERAL) {
                store_literal(e);
                goto next_round;
            }
        }
        if (op(e) == DECODE_OP_END_OF_BLOCK) {
            consume(e);
            result = fast_result::end_of_block;
            break;
        }
        {
            const unsigned length = take_value(e);
            if constexpr (!MATCH_PER_REFILL) {
                if (count < MAX_CODE_LOOKAHEAD)
                    refill();
            }
            entry_t d = entry(dist, bits & dist_mask);
            if (op(d) > DECODE_OP_LITERAL)
                d = find(dist, d, inflate_error::bad_distance_symbol);
            const unsigned distance = take_value(d);
            // Whether the source lies before the first byte a match may
            // reach without a closer look: in a linear window only a source
            // before the stream's first byte does; in a circular one, also
            // every source that wraps to the window's end.
            const unsigned pos = static_cast<unsigned>(out - window);
            bool reaches_back;
            if constexpr (INFLATE_LINEAR_WINDOW)
                reaches_back = distance > reinterpret_cast<uintptr_t>(out) - lowest;
            else
                reaches_back = distance > pos;
            // A match that would end within a round's room of the end of the
            // window goes to copy_match. (out may stand a few literals past
            // out_limit: signed.)
            const bool to_window_end = static_cast<ptrdiff_t>(length) > out_limit - out;
            // In a circular window both are rare, and one test keeps them
            // off the way of the other matches; in a linear one, matches
            // into the history are common, and the two tests stand alone.
            if (INFLATE_LINEAR_WINDOW || reaches_back || to_window_end) {
                // The one reach check: a source before the stream's first
                // byte.
                if (reaches_back && (INFLATE_LINEAR_WINDOW || first_window))
                    abort_inflate(c, inflate_error::distance_too_far);
                if (to_window_end) {
                    c->copy_left = length;
                    c->copy_distance = distance;
                    result = fast_result::match_pending;
                    break;
                }
            }
            // The next code's entry loads while the match is copied.
            refill();
            e = entry(lit, bits & lit_mask);
            if constexpr (INFLATE_LINEAR_WINDOW) {
                if (distance >= 16) {
                    // Two steps for most matches, up to 31 bytes past the
                    // end (into the copy slack at worst); each step reads
                    // bytes already final, at least a step behind.
                    const unsigned char *from = out - distance;
                    copy16(out, from);
                    copy16(out + 16, from + 16);
                    if (length > 32) {
                        for (unsigned n = 32; n < length; n += 16)
                            copy16(out + n, from + n);
                    }
                } else {
                    copy_in_window(out, length, distance);
                }
            } else {
                if (!reaches_back)
                    copy_in_window(out, length, distance);
                else
                    copy_wrapped(window, out, length, distance, pos);
            }
            out += length;
            if (in > in_limit)
                break;
            continue;
        }
    next_round:
        if (in > in_limit || out > out_limit)
            break;
        if constexpr (LOOKUP_BEFORE_REFILL) {
            e = entry(lit, bits & lit_mask);
            refill();
        } else {
            refill();
            e = entry(lit, bits & lit_mask);
        }
    }
    c->in_pos = static_cast<unsigned>(in - c->in_buf);
    c->coded_bits = bits;
    c->coded_bit_count = WIDE ? count & 0xff : count;
    c->coded_pos = static_cast<unsigned>(out - window);
    return result;
}

// The loop as compiled for every processor of the target, and on x86-64 a
// second time for processors with BMI2, whose shifts (shrx, shlx) take
// their count from any register: fewer moves on the chain from one entry to
// the next. STROVEK_NO_BMI2 leaves the second build out, so that the first
// is tested on such processors too. Each starts where HOT_LOOP_ALIGNED says
// (machine_word.h).
HOT_LOOP_ALIGNED __attribute__((noinline)) fast_result decode_fast_baseline(inflate_context *c)
{
    return decode_fast_body<bit_buffer_t>(c);
}
#if defined(__x86_64__) && !defined(STROVEK_NO_BMI2) && MACHINE_WORD_IS_64_BITS
#define INFLATE_FAST_BMI2 1
HOT_LOOP_ALIGNED __attribute__((noinline, target("bmi2"))) fast_result decode_fast_bmi2(inflate_context *c)
{
    return decode_fast_body<bit_buffer_t>(c);
}
#endif

inline fast_result decode_fast(inflate_context *c, block_cursor &cursor)
{
    c->coded_bits = cursor.bits;
    c->coded_bit_count = cursor.count;
    c->coded_pos = cursor.pos;
    fast_result result;
#ifdef INFLATE_FAST_BMI2
    if (cpu_has_bmi2())
        result = decode_fast_bmi2(c);
    else
#endif
        result = decode_fast_baseline(c);
    cursor = {c->coded_bits, c->coded_bit_count, c->coded_pos};
    return result;
}

// Looks a code up a byte of input at a time, as deep as its tables go.
const decode_table_entry *decode_careful(inflate_context *c, block_cursor &cursor, const decode_table_entry *table,
                                         unsigned lookup_bits, unsigned mask, inflate_error invalid)
{
    cursor.bits = need_bits(c, cursor.bits, cursor.count, lookup_bits);
    const decode_table_entry *e = &table[cursor.bits & mask];
    while (e->op > DECODE_OP_LITERAL) {
        if (e->op == DECODE_OP_INVALID)
            abort_inflate(c, invalid);
        cursor.bits >>= e->bits_used;
        cursor.count -= e->bits_used;
        unsigned sub_bits = e->op - 16u;
        cursor.bits = need_bits(c, cursor.bits, cursor.count, sub_bits);
        e = &table[e->value + (cursor.bits & bit_mask[sub_bits])];
    }
    cursor.bits >>= entry_code_bits(*e);
    cursor.count -= entry_code_bits(*e);
    return e;
}

unsigned take_extra_careful(inflate_context *c, block_cursor &cursor, unsigned n)
{
    cursor.bits = need_bits(c, cursor.bits, cursor.count, n);
    unsigned value = static_cast<unsigned>(cursor.bits) & bit_mask[n];
    cursor.bits >>= n;
    cursor.count -= n;
    return value;
}

// The careful loop's step: one symbol, and for a match its copy up to the
// end of the window.
symbol_result decode_careful_symbol(inflate_context *c, block_cursor &cursor)
{
    const decode_table_entry *e = decode_careful(c, cursor, c->lit_table, c->lit_lookup_bits, c->lit_mask,
                                                 inflate_error::bad_literal_length_symbol);
    if (e->op == DECODE_OP_LITERAL) {
        c->window[cursor.pos++] = static_cast<unsigned char>(e->value);
        return cursor.pos == INFLATE_WINDOW_SIZE ? symbol_result::window_full : symbol_result::more;
    }
    if (e->op == DECODE_OP_END_OF_BLOCK)
        return symbol_result::end_of_block;
    unsigned length = e->value + take_extra_careful(c, cursor, e->op);
    e = decode_careful(c, cursor, c->dist_table, c->dist_lookup_bits, c->dist_mask,
                       inflate_error::bad_distance_symbol);
    unsigned distance = e->value + take_extra_careful(c, cursor, e->op);
    check_distance(c, distance, cursor.pos);
    c->copy_left = length;
    c->copy_distance = distance;
    return copy_match(c, cursor.pos) ? symbol_result::window_full : symbol_result::more;
}

} // namespace

int inflate_coded_block(inflate_context *c)
{
    block_cursor cursor{c->coded_bits, c->coded_bit_count, c->coded_pos};
    bool full = c->copy_pending && copy_match(c, cursor.pos);
    while (!full) {
        fast_result fast = decode_fast(c, cursor);
        bool end_of_block = fast == fast_result::end_of_block;
        if (fast == fast_result::match_pending) {
            full = copy_match(c, cursor.pos);
        } else if (!end_of_block) {
            symbol_result r = decode_careful_symbol(c, cursor);
            full = r == symbol_result::window_full;
            end_of_block = r == symbol_result::end_of_block;
        }
        if (end_of_block) {
            c->bits = cursor.bits;
            c->bit_count = static_cast<uint8_t>(cursor.count);
            c->window_fill = cursor.pos;
            free_block_tables(c);
            return 0;
        }
    }
    c->coded_bits = cursor.bits;
    c->coded_bit_count = cursor.count;
    c->coded_pos = 0;
    c->window_fill = INFLATE_WINDOW_SIZE;
    return 1;
}
