// The bzip2 decoder: stream header, output of decoded blocks in pieces of any
// size, block and stream CRCs.
//
// Design: the whole compressed stream is in memory and is read through a
// 32-bit bit buffer. The state is one fixed allocation (tables, 32768
// selectors, six Huffman groups) plus the block buffer of 4 bytes per entry,
// 100000 entries per block-size digit (at most 3.6 MB). Decoding a block fills
// the buffer with byte values and then links each entry to its successor in
// output order (bits 8-31), so the inverse Burrows-Wheeler transform needs no
// second buffer. Output follows that chain, undoing the final run-length
// coding (four equal bytes, then a count of further copies), and can stop
// after any byte: the position in the block, the byte being repeated and the
// running CRC stay in the state. Bad data and early end of input leave
// through one non-local exit (the state's recovery point) back to the
// start_bunzip or read_bunzip call that is running; the result is stored in
// block_left, whose negative value makes every later call return it at once.
#include "bunzip.h"

#include "bunzip_bits.h"
#include "crc32.h"
#include "messages.h"
#include "xfuncs.h"

#include <stdlib.h>

namespace {

// Writes up to out_len bytes of output, reading further blocks as they are
// needed.
int write_output(bunzip_state *state, char *out, int out_len)
{
    const uint32_t *crc_table = state->crc_table;
    int written = 0;
    for (;;) {
        const uint32_t *block = state->block_buf;
        int copies = state->copies_left;
        int pos = state->out_pos;
        int countdown = state->run_countdown;
        int left = state->block_left;
        int current = state->out_byte;
        uint32_t crc = state->block_crc;
        for (;;) {
            if (copies > 0) {
                if (written == out_len) {
                    state->copies_left = copies;
                    state->out_pos = pos;
                    state->run_countdown = countdown;
                    state->block_left = left;
                    state->out_byte = current;
                    state->block_crc = crc;
                    return 0;
                }
                copies--;
                out[written++] = static_cast<char>(current);
                crc = (crc << 8) ^ crc_table[(crc >> 24) ^ static_cast<unsigned>(current)];
                continue;
            }
            if (--left < 0)
                break;
            uint32_t entry = block[pos];
            int byte = static_cast<int>(entry & 0xff);
            pos = static_cast<int>(entry >> 8);
            if (--countdown == 0) {
                // After four equal bytes: the number of further copies.
                copies = byte;
                countdown = 5;
                continue;
            }
            if (byte != current) {
                current = byte;
                countdown = 4;
            }
            copies = 1;
        }

        uint32_t finished_crc = ~crc;
        state->stream_crc = ((state->stream_crc << 1) | (state->stream_crc >> 31)) ^ finished_crc;
        if (finished_crc != state->expected_crc) {
            // expected_crc and stream_crc now differ, which tells the caller.
            state->stream_crc = state->expected_crc + 1;
            state->block_left = BUNZIP_DONE;
            return BUNZIP_DONE;
        }
        if (!bunzip_read_block(state)) {
            state->block_left = BUNZIP_DONE;
            return out_len - written;
        }
    }
}

} // namespace

int start_bunzip(bunzip_state **state_out, int in_fd, const unsigned char *data, int length)
{
    (void)in_fd; // the input is always in memory
    bunzip_state *state = static_cast<bunzip_state *>(xmalloc_zeroed(sizeof *state));
    *state_out = state;
    crc32_filltable(state->crc_table, 1);
    state->in_data = data;
    state->in_len = length > 0 ? length : 0;
    if (setjmp(state->recovery) != 0)
        return state->block_left;

    // "h" and the block-size digit, in hundreds of kilobytes.
    uint32_t header = bunzip_get_bits(state, 16);
    if (header < 0x6831 || header > 0x6839) {
        state->block_left = BUNZIP_NOT_BZIP;
        return BUNZIP_NOT_BZIP;
    }
    state->block_size = 100000 * static_cast<int>(header - 0x6830);
    state->block_buf = static_cast<uint32_t *>(malloc_or_warn(sizeof(uint32_t) * state->block_size));
    if (!state->block_buf) {
        *state_out = nullptr;
        free(state);
        xfunc_die();
    }
    // As if an empty block with CRC 0 came first: finishing it reads the
    // first real block and leaves stream_crc at 0 (expected_crc and
    // block_left are 0 already).
    state->block_crc = 0xFFFFFFFFu;
    return 0;
}

int read_bunzip(bunzip_state *state, char *out, int out_len)
{
    if (state->block_left < 0)
        return state->block_left;
    if (setjmp(state->recovery) != 0)
        return state->block_left;
    return write_output(state, out, out_len > 0 ? out_len : 0);
}

void dealloc_bunzip(bunzip_state *state)
{
    if (!state)
        return;
    free(state->block_buf);
    free(state);
}
