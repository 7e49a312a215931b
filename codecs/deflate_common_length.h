// The length two byte strings of the compressor's window have in common:
// shared by the chain search and level 1's bucket search.
#pragma once

#include "machine_word.h"

// Number of equal bytes at a and b, from 0 up to max, compared a machine
// word at a time (a word may be read past max, never past the window's
// slack).
inline unsigned common_length(const unsigned char *a, const unsigned char *b, unsigned max)
{
    unsigned n = 0;
    while (n < max) {
        machine_word_t diff = load_word_unaligned(a + n) ^ load_word_unaligned(b + n);
        if (diff != 0) {
            n += first_differing_byte(diff);
            return n < max ? n : max;
        }
        n += MACHINE_WORD_BYTES;
    }
    return max;
}
