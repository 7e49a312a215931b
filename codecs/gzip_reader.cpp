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

// Reads a member header up to the deflate data; false after "corrupted data".
bool read_member_header(inflate_context *c, source_info *info)
{
    if (!top_up_input(c, GZIP_HEADER_REST))
        return false;
    const unsigned char *h = c->in_buf + c->in_pos;
    unsigned method = h[0], flags = h[1];
    c->in_pos += 2;
    uint32_t mtime = take_le32(c);
    c->in_pos += 2;   // XFL, OS
    if (method != GZIP_CM_DEFLATE)
        return false;

    if (flags & GZIP_FEXTRA) {
        if (!top_up_input(c, 2))
            return false;
        unsigned extra_length = c->in_buf[c->in_pos] | c->in_buf[c->in_pos + 1] << 8;
        c->in_pos += 2;
        // An extra field longer than the buffer can never be topped up.
        if (!top_up_input(c, extra_length))
            return false;
        c->in_pos += extra_length;
    }
    // The file name and the comment, each up to and including a zero byte.
    static constexpr unsigned char string_flags[] = {GZIP_FNAME, GZIP_FCOMMENT};
    for (unsigned char string_flag : string_flags) {
        if (!(flags & string_flag))
            continue;
        do {
            if (!top_up_input(c, 1))
                return false;
        } while (c->in_buf[c->in_pos++] != 0);
    }
    if (info)
        info->mtime = mtime;
    if (flags & GZIP_FHCRC) {
        if (!top_up_input(c, 2))
            return false;
        c->in_pos += 2;
    }
    return true;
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

int unpack_gz_stream_with_info(int src_fd, int dst_fd, source_info *info, gz_rest rest)
{
    auto *c = static_cast<inflate_context *>(xmalloc_zeroed(sizeof(inflate_context)));
    c->in_buf = static_cast<unsigned char *>(xmalloc(INFLATE_IN_BUF_SIZE));
    c->in_fd = src_fd;
    int result = GZ_STREAM_OK;
    uint32_t members = 0, last_isize = 0, first_header_bytes = 0;
    for (;;) {
        move_unread_to_front(c);
        if (!read_member_header(c, info)) {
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
        last_isize = take_le32(c);
        if (last_isize != static_cast<uint32_t>(c->total_out)) {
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
        info->last_isize = last_isize;
        info->first_header_bytes = first_header_bytes;
        info->input_bytes = 2 + c->in_bytes_read;
    }
    free(c->in_buf);
    free(c);
    return result;
}
