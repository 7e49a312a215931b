// Bit and byte output of the deflate encoder: everything of a gzip member,
// header and trailer included, passes through one 8192-byte buffer, and
// descriptor 1 is written only when the buffer is full and at the member's end.
//
// Deflate packs bits from the least significant bit of each byte (RFC 1951
// 3.1.1); the accumulator of write_bits fills the same way and goes out half
// a word at a time, so the byte stream does not depend on the word size.
#include "deflate.h"

#include "xfuncs.h"

void align_to_byte()
{
    compressor_state &s = *ptr_to_globals;
    for (unsigned i = 0; i < s.bit_fill; i += 8)
        put_byte(static_cast<unsigned>(s.bit_acc >> i) & 0xff);
    s.bit_acc = 0;
    s.bit_fill = 0;
}

void flush_output()
{
    compressor_state &s = *ptr_to_globals;
    if (s.out_len != 0) {
        xwrite(1, s.out_buf, s.out_len);
        s.out_len = 0;
    }
}
