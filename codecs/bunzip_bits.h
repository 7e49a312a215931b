// The bzip2 decoder's bit reader and its single exit for bad or short input.
#pragma once

#include "bunzip.h"

#include <setjmp.h>
#include <stdint.h>

// Leaves the running start_bunzip or read_bunzip call with result, which
// becomes the sticky result of the state.
[[noreturn]] inline void bunzip_fail(bunzip_state *state, int result)
{
    state->block_left = result;
    longjmp(state->recovery, 1);
}

// Called with the input used up: the next piece from in_fd, or the exit for
// the end of the input (or a failed read).
void bunzip_refill(bunzip_state *state);

// The next n bits (0 to 32), most significant first. Bytes enter the buffer
// at the low end; once 24 bits are held and more are needed, the held bits
// move into the result first, so the 32-bit buffer never overflows. At most
// 31 bits are held, so the final mask never shifts by 32.
inline uint32_t bunzip_get_bits(bunzip_state *state, int n)
{
    uint32_t bits = 0;
    while (state->bit_count < n) {
        if (state->in_pos >= state->in_len)
            bunzip_refill(state);
        if (state->bit_count >= 24) {
            n -= state->bit_count;
            bits = (state->bit_buffer & ((1u << state->bit_count) - 1)) << n;
            state->bit_count = 0;
        }
        state->bit_buffer = (state->bit_buffer << 8) | state->in_data[state->in_pos++];
        state->bit_count += 8;
    }
    state->bit_count -= n;
    return bits | ((state->bit_buffer >> state->bit_count) & ((1u << n) - 1));
}

// Reads "h" and the block-size digit and makes the block buffer that size.
void bunzip_read_stream_header(bunzip_state *state);

// Reads the next block into block_buf and prepares its output; false when
// the end-of-stream marker came instead (expected_crc then holds the stream
// CRC). Bad data leaves through bunzip_fail.
bool bunzip_read_block(bunzip_state *state);
