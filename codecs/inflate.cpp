// Deflate decoder driver: input refill, window hand-out, CRC and length
// accounting, and the single exit for bad data.
//
// The decoder produces its output one window (inflate.h) at a time: the block
// decoders fill the window and stop when it is full, keeping their progress
// (the running block, a half-copied match) in the context, and the driver
// writes the window out and asks for the next one. Matches reach back into the
// bytes already written: with 64-bit registers the last 32768 of them are
// moved in front of the window after it is written, so that a match's source
// is always in one piece right behind it; on 32-bit targets the window is
// circular and never needs more than its own size (inflate.h).
// Input comes through a 16384-byte buffer refilled by single reads; its first
// four bytes stay free so that the whole bytes still in the bit buffer when
// the stream ends can be put back in front of the trailer. Any decoding error
// jumps from where it is found to the unwind point in inflate_to_fd, which
// reports the message once and releases the buffers. Each check records its
// own reason in the context on the way out, though the user sees only
// "unexpected end of file" or "corrupted data".
#include "inflate.h"

#include "crc32.h"
#include "messages.h"
#include "xfuncs.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum class window_state { more, last };

void account_window(inflate_context *c)
{
    c->crc_register = crc32_block_endian0(c->crc_register, c->window, c->window_fill, c->crc_table);
    c->total_out += c->window_fill;
}

window_state next_window(inflate_context *c)
{
    for (;;) {
        if (c->want_block_header) {
            if (c->final_block_seen) {
                account_window(c);
                return window_state::last;
            }
            read_block_header(c);
            continue;
        }
        int full = c->block_kind == BLOCK_KIND_CODED ? inflate_coded_block(c) : inflate_stored_block(c);
        if (full) {
            account_window(c);
            return window_state::more;
        }
        c->want_block_header = 1;
    }
}

// Puts the whole bytes still held in the bit buffer back in front of in_pos,
// so the next reader starts on the first byte after the deflate data.
void return_unused_bytes(inflate_context *c)
{
    unsigned whole = c->bit_count / 8;
    bit_buffer_t bits = c->bits >> (c->bit_count % 8);
    c->in_pos -= whole;
    for (unsigned i = 0; i < whole; i++) {
        c->in_buf[c->in_pos + i] = static_cast<unsigned char>(bits);
        bits >>= 8;
    }
    c->bits = 0;
    c->bit_count = 0;
}

} // namespace

void refill_input(inflate_context *c)
{
    ssize_t n = safe_read(c->in_fd, c->in_buf + INFLATE_IN_SLACK, INFLATE_IN_BUF_SIZE - INFLATE_IN_SLACK);
    if (n <= 0) {
        c->fail_message = "unexpected end of file";
        abort_inflate(c, n == 0 ? inflate_error::input_ended : inflate_error::read_failed);
    }
    c->in_pos = INFLATE_IN_SLACK;
    c->in_end = static_cast<int>(INFLATE_IN_SLACK + n);
    c->in_bytes_read += static_cast<uint64_t>(n);
}

bit_buffer_t need_bits(inflate_context *c, bit_buffer_t bit_buffer, unsigned &count, unsigned required)
{
    while (count < required) {
        if (c->in_pos >= static_cast<unsigned>(c->in_end))
            refill_input(c);
        bit_buffer |= static_cast<bit_buffer_t>(c->in_buf[c->in_pos++]) << count;
        count += 8;
    }
    return bit_buffer;
}

void abort_inflate(inflate_context *c, inflate_error reason)
{
    c->error = reason;
    free_block_tables(c);
    longjmp(c->unwind_point, 1);
}

int inflate_to_fd(inflate_context *context, int in_fd, int out_fd)
{
    // Only the context is touched after the jump back, never a local.
    inflate_context *const c = context;
    c->in_fd = in_fd;
    c->window = static_cast<unsigned char *>(
                    xmalloc(INFLATE_HISTORY_SIZE + INFLATE_WINDOW_SIZE + INFLATE_COPY_SLACK)) +
                INFLATE_HISTORY_SIZE;
    c->block_kind = BLOCK_KIND_STORED;
    c->want_block_header = 1;
    c->final_block_seen = 0;
    c->window_fill = 0;
    c->total_out = 0;
    c->copy_pending = 0;
    c->bits = 0;
    c->bit_count = 0;
    c->lit_table = nullptr;
    c->dist_table = nullptr;
    c->crc_table = crc32_filltable(nullptr, 0);
    c->crc_register = 0xffffffffu;
    c->fail_message = "corrupted data";
    c->error = inflate_error::none;

    int result = 0;
    if (setjmp(c->unwind_point)) {
        sv_error_msg("%s", c->fail_message);
        result = -1;
    } else {
        for (;;) {
            c->window_fill = 0;
            window_state state = next_window(c);
            if (full_write(out_fd, c->window, c->window_fill) != static_cast<ssize_t>(c->window_fill)) {
                sv_perror_msg("write");
                free_block_tables(c);
                result = -1;
                break;
            }
            if (state == window_state::last) {
                return_unused_bytes(c);
                break;
            }
            // The end of the full window becomes the history of the next.
            static_assert(INFLATE_WINDOW_SIZE >= INFLATE_HISTORY_SIZE);
            if constexpr (INFLATE_HISTORY_SIZE != 0)
                memcpy(c->window - INFLATE_HISTORY_SIZE, c->window + INFLATE_WINDOW_SIZE - INFLATE_HISTORY_SIZE,
                       INFLATE_HISTORY_SIZE);
        }
    }
    free(c->window - INFLATE_HISTORY_SIZE);
    c->window = nullptr;
    free(c->crc_table);
    c->crc_table = nullptr;
    return result;
}
