// Copying a stored deflate block into the window.
#include "inflate.h"

#include <string.h>

int inflate_stored_block(inflate_context *c)
{
    bit_buffer_t bits = c->stored_bits;
    unsigned count = c->stored_bit_count;   // a multiple of 8 inside a stored block
    unsigned pos = c->stored_pos;
    while (c->stored_left) {
        if (count >= 8) {
            // Bytes already taken into the bit buffer come first.
            c->window[pos++] = static_cast<unsigned char>(bits);
            bits >>= 8;
            count -= 8;
            c->stored_left--;
        } else {
            if (c->in_pos >= static_cast<unsigned>(c->in_end))
                refill_input(c);
            // The buffer is empty: any look-ahead bits above the count are
            // copies of the bytes taken directly below.
            bits = 0;
            unsigned n = static_cast<unsigned>(c->in_end) - c->in_pos;
            if (n > c->stored_left)
                n = c->stored_left;
            if (n > INFLATE_WINDOW_SIZE - pos)
                n = INFLATE_WINDOW_SIZE - pos;
            memcpy(c->window + pos, c->in_buf + c->in_pos, n);
            c->in_pos += n;
            pos += n;
            c->stored_left -= n;
        }
        if (pos == INFLATE_WINDOW_SIZE) {
            c->stored_bits = bits;
            c->stored_bit_count = count;
            c->stored_pos = 0;
            c->window_fill = INFLATE_WINDOW_SIZE;
            return 1;
        }
    }
    c->window_fill = pos;
    c->bits = bits;
    c->bit_count = static_cast<uint8_t>(count);
    return 0;
}
