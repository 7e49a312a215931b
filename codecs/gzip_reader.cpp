// Gzip member reader: member headers and trailers around the deflate decoder.
//
// One 16384-byte input buffer serves the header, the deflate data and the
// trailer of every member, so nothing is lost between them: header fields are
// taken straight from the buffer, the decoder continues in the same buffer and
// leaves its position on the first byte after the deflate data, and the
// trailer and the next member's signature follow from there.
#include "gzip_reader.h"

#include "inflate.h"
#include "messages.h"
#include "xfuncs.h"

#include <stdlib.h>
#include <string.h>

namespace {

// RFC 1952 2.3.1.
constexpr unsigned char GZIP_CM_DEFLATE = 8;
constexpr unsigned char GZIP_FHCRC = 0x02, GZIP_FEXTRA = 0x04, GZIP_FNAME = 0x08, GZIP_FCOMMENT = 0x10;
constexpr unsigned char GZIP_FLG_RESERVED = 0xe0;
// CM, FLG, MTIME, XFL, OS after the signature; CRC32, ISIZE after the data.
constexpr unsigned GZIP_HEADER_REST = 8, GZIP_TRAILER = 8;

void move_unread_to_front(inflate_context *c)
{
    unsigned unread = static_cast<unsigned>(c->in_end) - c->in_pos;
    memmove(c->in_buf, c->in_buf + c->in_pos, unread);
    c->in_pos = 0;
    c->in_end = static_cast<int>(unread);
}

// 1 when n unread bytes are available at in_pos (reading more when needed).
// A failed read is recorded in the context's error.
int top_up_input(inflate_context *c, unsigned n)
{
    if (static_cast<unsigned>(c->in_end) - c->in_pos >= n)
        return 1;
    move_unread_to_front(c);
    ssize_t got = full_read(c->in_fd, c->in_buf + c->in_end, INFLATE_IN_BUF_SIZE - c->in_end);
    if (got < 0) {
        sv_error_msg("read error");
        c->error = inflate_error::read_failed;
        return 0;
    }
    c->in_end += static_cast<int>(got);
    c->in_bytes_read += static_cast<uint64_t>(got);
    return static_cast<unsigned>(c->in_end) >= n;
}

uint32_t take_le32(inflate_context *c)
{
    const unsigned char *p = c->in_buf + c->in_pos;
    c->in_pos += 4;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// CRC-32 (reflected, polynomial 0xEDB88320) a bit at a time, for the few
// bytes of a member header (FHCRC), which do not warrant a table.
constexpr uint32_t crc32_bitwise(uint32_t crc, const unsigned char *p, size_t n)
{
    while (n--) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; bit++)
            crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return crc;
}

// The header bytes of one member as they are taken: every top-up first
// folds the bytes taken since the last one into the header's CRC (for
// FHCRC), as the top-up moves them out of the buffer.
struct header_input {
    inflate_context *c;
    unsigned folded_to;    // in_pos up to which the CRC holds the bytes
    uint32_t crc;          // CRC-32 register of the header so far

    [[gnu::noinline]] bool need(unsigned n)
    {
        crc = crc32_bitwise(crc, c->in_buf + folded_to, c->in_pos - folded_to);
        bool available = top_up_input(c, n);
        folded_to = c->in_pos;
        return available;
    }
};

// The CRC-32 register after the signature, where every header begins.
constexpr unsigned char gzip_signature[] = {GZIP_ID1, GZIP_ID2};
constexpr uint32_t SIGNATURE_CRC = crc32_bitwise(0xffffffffu, gzip_signature, sizeof gzip_signature);

// Why a member header was refused; the user sees "corrupted data" for the
// first two.
enum class header_fault : uint8_t {
    none,
    incomplete,          // the input ends inside the header
    bad_method,          // CM is not 8
    reserved_flags,      // FLG bits 0x20, 0x40, 0x80, which no reader may ignore
    checksum_mismatch,   // FHCRC: the low 16 bits of the header's CRC-32 differ
};

// Reads a member header up to the deflate data, c->in_pos standing on the
// byte after the signature. Once a member, so compiled for size.
[[gnu::cold]] header_fault read_member_header(inflate_context *c, source_info *info)
{
    header_input in{c, c->in_pos, SIGNATURE_CRC};
    if (!in.need(GZIP_HEADER_REST))
        return header_fault::incomplete;
    const unsigned char *h = c->in_buf + c->in_pos;
    unsigned method = h[0], flags = h[1];
    c->in_pos += 2;
    uint32_t mtime = take_le32(c);
    c->in_pos += 2;   // XFL, OS
    if (method != GZIP_CM_DEFLATE)
        return header_fault::bad_method;
    if (flags & GZIP_FLG_RESERVED) {
        sv_error_msg("flags 0x%02x -- not supported", flags & GZIP_FLG_RESERVED);
        return header_fault::reserved_flags;
    }

    if (flags & GZIP_FEXTRA) {
        if (!in.need(2))
            return header_fault::incomplete;
        unsigned extra_length = c->in_buf[c->in_pos] | c->in_buf[c->in_pos + 1] << 8;
        c->in_pos += 2;
        // An extra field longer than the buffer can never be topped up.
        if (!in.need(extra_length))
            return header_fault::incomplete;
        c->in_pos += extra_length;
    }
    // The file name and the comment, each up to and including a zero byte.
    static constexpr unsigned char string_flags[] = {GZIP_FNAME, GZIP_FCOMMENT};
    for (unsigned char string_flag : string_flags) {
        if (!(flags & string_flag))
            continue;
        do {
            if (!in.need(1))
                return header_fault::incomplete;
        } while (c->in_buf[c->in_pos++] != 0);
    }
    if (info)
        info->mtime = mtime;
    if (flags & GZIP_FHCRC) {
        if (!in.need(2))
            return header_fault::incomplete;
        const unsigned char *stored = c->in_buf + c->in_pos;
        c->in_pos += 2;
        if (static_cast<uint32_t>(stored[0] | stored[1] << 8) != (~in.crc & 0xffff)) {
            sv_error_msg("header checksum mismatch");
            return header_fault::checksum_mismatch;
        }
    }
    return header_fault::none;
}

// The input after the last member, from in_pos to the end: written out
// unchanged (copy), or examined (check), where zero bytes are padding (of a
// tape or a block device) and anything else is garbage that may be a damaged
// member. Returns result, or the failure the rest adds.
int finish_stream(inflate_context *c, int dst_fd, gz_rest rest, int result)
{
    if (c->error == inflate_error::read_failed)
        return GZ_STREAM_FAILED;
    for (;;) {
        const unsigned char *p = c->in_buf + c->in_pos, *end = c->in_buf + c->in_end;
        if (rest == gz_rest::copy) {
            if (full_write(dst_fd, p, end - p) != end - p) {
                sv_perror_msg("write error");
                return GZ_STREAM_FAILED;
            }
        } else {
            for (; p != end; p++) {
                if (*p != 0) {
                    sv_error_msg("trailing garbage ignored");
                    return result == GZ_STREAM_OK ? GZ_STREAM_TRAILING_GARBAGE : result;
                }
            }
        }
        ssize_t got = safe_read(c->in_fd, c->in_buf, INFLATE_IN_BUF_SIZE);
        if (got < 0) {
            sv_error_msg("read error");
            return GZ_STREAM_FAILED;
        }
        if (got == 0)
            return result;
        c->in_pos = 0;
        c->in_end = static_cast<int>(got);
        c->in_bytes_read += static_cast<uint64_t>(got);
    }
}

} // namespace

// Its work is once a member (the data goes through inflate_to_fd), so the
// board's build takes it compiled for size.
[[gnu::cold]] int unpack_gz_stream_with_info(int src_fd, int dst_fd, source_info *info, gz_rest rest)
{
    auto *c = static_cast<inflate_context *>(xmalloc_zeroed(sizeof(inflate_context)));
    c->in_buf = static_cast<unsigned char *>(xmalloc(INFLATE_IN_BUF_SIZE));
    c->in_fd = src_fd;
    int result = GZ_STREAM_OK;
    uint32_t members = 0, first_header_bytes = 0, last_crc = 0;
    uint64_t last_size = 0;
    for (;;) {
        move_unread_to_front(c);
        header_fault fault = read_member_header(c, info);
        if (fault != header_fault::none) {
            if (fault == header_fault::incomplete || fault == header_fault::bad_method)
                sv_error_msg("corrupted data");
            result = GZ_STREAM_FAILED;
            break;
        }
        // The signature, which the caller read for the first member, and
        // what was taken of the buffer.
        if (members == 0)
            first_header_bytes = static_cast<uint32_t>(2 + c->in_bytes_read - (c->in_end - c->in_pos));
        result += inflate_to_fd(c, src_fd, dst_fd);
        if (result < 0)
            break;
        if (!top_up_input(c, GZIP_TRAILER)) {
            sv_error_msg("corrupted data");
            result = GZ_STREAM_FAILED;
            break;
        }
        if (take_le32(c) != ~c->crc_register) {
            sv_error_msg("crc error");
            result = GZ_STREAM_FAILED;
            break;
        }
        last_crc = ~c->crc_register;
        last_size = c->total_out;
        if (take_le32(c) != static_cast<uint32_t>(c->total_out)) {
            sv_error_msg("incorrect length");
            result = GZ_STREAM_FAILED;
        }
        members++;
        // Anything but another signature ends the stream.
        if (!top_up_input(c, 2) || c->in_buf[c->in_pos] != GZIP_ID1 || c->in_buf[c->in_pos + 1] != GZIP_ID2) {
            result = finish_stream(c, dst_fd, rest, result);
            break;
        }
        c->in_pos += 2;
    }
    if (info) {
        info->members = members;
        info->last_size = last_size;
        info->first_header_bytes = first_header_bytes;
        info->input_bytes = 2 + c->in_bytes_read;
        info->last_crc = last_crc;
    }
    free(c->in_buf);
    free(c);
    return result;
}
