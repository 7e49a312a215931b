// Bit and byte output of the deflate encoder: everything of a gzip member,
// header and trailer included, passes through one buffer of
// DEFLATE_OUT_BUFFER bytes, and descriptor 1 is written only when the buffer
// is full and at the member's end. The buffer holds 32 KiB: with 8 KiB, the
// writes of gzip -1 into a file took 2% of its time.
//
// Deflate packs bits from the least significant bit of each byte (RFC 1951
// 3.1.1); the accumulator of write_bits fills the same way and goes out half
// a word at a time, so the byte stream does not depend on the word size.
#include "deflate.h"

#include "xfuncs.h"

#include <string.h>

__attribute__((noinline)) void put_byte(compressor_state &s, unsigned b)
{
    s.out_buf[s.out_len++] = static_cast<uint8_t>(b);
    if (s.out_len == DEFLATE_OUT_BUFFER)
        flush_output(s);
}

void put_bytes(compressor_state &s, const unsigned char *bytes, uint32_t length)
{
    while (length != 0) {
        uint32_t room = DEFLATE_OUT_BUFFER - s.out_len;
        uint32_t n = length < room ? length : room;
        memcpy(s.out_buf + s.out_len, bytes, n);
        s.out_len += n;
        bytes += n;
        length -= n;
        if (s.out_len == DEFLATE_OUT_BUFFER)
            flush_output(s);
    }
}

void put_le16(compressor_state &s, unsigned w)
{
    put_byte(s, w & 0xff);
    put_byte(s, (w >> 8) & 0xff);
}

void put_le32(compressor_state &s, uint32_t w)
{
    put_le16(s, w & 0xffff);
    put_le16(s, w >> 16);
}

void write_bits(compressor_state &s, unsigned value, unsigned n)
{
    s.bit_acc |= static_cast<deflate_bits_t>(value) << s.bit_fill;
    s.bit_fill += n;
    if (s.bit_fill >= DEFLATE_BITS_HALF) {
        for (unsigned i = 0; i < DEFLATE_BITS_HALF; i += 8)
            put_byte(s, static_cast<unsigned>(s.bit_acc >> i) & 0xff);
        s.bit_acc >>= DEFLATE_BITS_HALF;
        s.bit_fill -= DEFLATE_BITS_HALF;
    }
}

void align_to_byte(compressor_state &s)
{
    for (unsigned i = 0; i < s.bit_fill; i += 8)
        put_byte(s, static_cast<unsigned>(s.bit_acc >> i) & 0xff);
    s.bit_acc = 0;
    s.bit_fill = 0;
}

void flush_output(compressor_state &s)
{
    if (s.out_len != 0) {
        xwrite(1, s.out_buf, s.out_len);
        s.out_len = 0;
    }
}
