// The bzip2 decoder: stream header, output of decoded blocks in pieces of any
// size, block and stream CRCs.
//
// Design: the input is the caller's bytes in memory and then, for a file,
// pieces of BUNZIP_IN_BUF_SIZE bytes read from its descriptor, all through a
// 32-bit bit buffer; a file may hold several streams one after another. The
// state is one fixed allocation (tables, 32768 selectors, six Huffman groups)
// plus the input buffer of a file and the block buffer of 4 bytes per entry,
// 100000 entries per block-size digit (at most 3.6 MB, whatever the input
// says). Decoding a block fills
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

// The block buffer for a block-size digit, in hundreds of thousands of entries.
void set_block_size(bunzip_state *state, int digit)
{
    int block_size = 100000 * digit;
    if (block_size == state->block_size)
        return;
    free(state->block_buf);
    state->block_size = block_size;
    state->block_buf = static_cast<uint32_t *>(malloc_or_warn(sizeof(uint32_t) * block_size));
    if (!state->block_buf)
        xfunc_die();
}

// The next piece of input from in_fd; false at its end.
bool read_more_input(bunzip_state *state)
{
    ssize_t got = safe_read(state->in_fd, state->in_buf, BUNZIP_IN_BUF_SIZE);
    if (got < 0)
        bunzip_fail(state, BUNZIP_READ_ERROR);
    state->in_data = state->in_buf;
    state->in_len = static_cast<int>(got);
    state->in_pos = 0;
    return got > 0;
}

// After a file's stream has ended with the right CRC: when another stream
// follows, reads its header and sets up its start; false at the end of the
// input. The padding after the end marker fills its last byte; whole bytes
// still in the bit buffer belong to what follows. As with bzip2 itself,
// bytes that are not a stream header ("BZh" and a digit 1 to 9) end the
// input unexamined, while input that ends inside one was cut short.
bool start_next_stream(bunzip_state *state)
{
    state->bit_count &= ~7;
    if (state->bit_count == 0 && state->in_pos >= state->in_len && !read_more_input(state))
        return false;
    for (char expected : {'B', 'Z', 'h'}) {
        if (bunzip_get_bits(state, 8) != static_cast<unsigned char>(expected))
            return false;
    }
    uint32_t digit = bunzip_get_bits(state, 8);
    if (digit < '1' || digit > '9')
        return false;
    set_block_size(state, static_cast<int>(digit - '0'));
    // As at the start of the first stream: an empty block with CRC 0.
    state->stream_crc = 0;
    state->expected_crc = 0;
    state->block_crc = 0xFFFFFFFFu;
    state->block_left = 0;
    state->copies_left = 0;
    return true;
}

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
            // The end of a stream. A file's next stream is looked for by the
            // next call, so that what this one wrote reaches the caller even
            // when the input goes wrong after it.
            if (state->in_fd >= 0 && state->stream_crc == state->expected_crc)
                state->next_stream_due = 1;
            else
                state->block_left = BUNZIP_DONE;
            return out_len - written;
        }
    }
}

} // namespace

void bunzip_refill(bunzip_state *state)
{
    if (state->in_fd < 0 || !read_more_input(state))
        bunzip_fail(state, BUNZIP_INPUT_END);
}

void bunzip_read_stream_header(bunzip_state *state)
{
    // "h" and the block-size digit.
    uint32_t header = bunzip_get_bits(state, 16);
    if (header < 0x6831 || header > 0x6839)
        bunzip_fail(state, BUNZIP_NOT_BZIP);
    set_block_size(state, static_cast<int>(header - 0x6830));
}

int start_bunzip(bunzip_state **state_out, int in_fd, const unsigned char *data, int length)
{
    bunzip_state *state = static_cast<bunzip_state *>(xmalloc_zeroed(sizeof *state));
    *state_out = state;
    crc32_filltable(state->crc_table, 1);
    state->in_data = data;
    state->in_len = length > 0 ? length : 0;
    state->in_fd = in_fd;
    if (in_fd >= 0)
        state->in_buf = static_cast<unsigned char *>(xmalloc(BUNZIP_IN_BUF_SIZE));
    if (setjmp(state->recovery) != 0)
        return state->block_left;
    bunzip_read_stream_header(state);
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
    if (state->next_stream_due) {
        state->next_stream_due = 0;
        if (!start_next_stream(state)) {
            state->block_left = BUNZIP_DONE;
            return BUNZIP_DONE;
        }
    }
    return write_output(state, out, out_len > 0 ? out_len : 0);
}

void dealloc_bunzip(bunzip_state *state)
{
    if (!state)
        return;
    free(state->in_buf);
    free(state->block_buf);
    free(state);
}
