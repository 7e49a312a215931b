// Gzip member writer (RFC 1952): header, the deflate data of the whole input,
// and the trailer with the input's CRC-32 and length.
//
// The compressor state is one record allocated zero-filled once per process
// with its buffers; every member resets what it uses, so members written one
// after another in one process are independent.
#include "gzip_writer.h"

#include "crc32.h"
#include "deflate.h"
#include "xfuncs.h"

#include <string.h>
#include <sys/stat.h>

compressor_state *ptr_to_globals;

namespace {

// RFC 1952 2.3.1: ID1, ID2, CM = 8 (deflate), FLG = 0 as one little-endian
// word, FNAME its flag for a stored name (the top byte of that word); XFL =
// 2 (maximum compression) or 4 (fastest), as gzip writes them for -9 (and
// no level) and -1, 0 for the levels between; OS = 3 (Unix). The fixed part
// is ten bytes: the word, MTIME, XFL and OS.
constexpr uint32_t GZIP_MAGIC_CM_FLG = 0x00088b1f, GZIP_FLG_FNAME = 0x08;
constexpr unsigned GZIP_XFL_MAX = 2, GZIP_XFL_FAST = 4, GZIP_OS_UNIX = 3;
constexpr uint32_t GZIP_FIXED_HEADER_BYTES = 10;

template <typename T>
T *alloc_zeroed(size_t count)
{
    return static_cast<T *>(xmalloc_zeroed(count * sizeof(T)));
}

compressor_state *alloc_compressor_buffers()
{
    compressor_state *s = alloc_zeroed<compressor_state>(1);
    s->lit_buf = alloc_zeroed<uint8_t>(DEFLATE_SYMBOL_BUFFER);
    s->out_buf = alloc_zeroed<uint8_t>(DEFLATE_OUT_BUFFER);
    s->dist_buf = alloc_zeroed<uint32_t>(DEFLATE_SYMBOL_BUFFER);
    s->window_bytes = alloc_zeroed<unsigned char>(DEFLATE_WINDOW_BUFFER + DEFLATE_WINDOW_SLACK);
    s->chain_links = alloc_zeroed<uint16_t>(DEFLATE_LINK_ENTRIES);
    s->hash_heads = s->chain_links + DEFLATE_WINDOW_BUFFER;
    s->triple_heads = s->hash_heads + DEFLATE_HASH_SIZE;
    ptr_to_globals = s;
    if (!global_crc32_table)
        global_crc32_table = crc32_filltable(nullptr, 0);
    return s;
}

}  // namespace

void alloc_compressor_state(int level)
{
    if (level < 0 || level >= DEFLATE_LEVELS)
        level = 0;
    compressor_state *s = ptr_to_globals;
    if (!s)
        s = alloc_compressor_buffers();
    set_deflate_level(*s, level);
    s->header_xfl = static_cast<uint8_t>(level == 1 ? GZIP_XFL_FAST : level == 0 || level == 9 ? GZIP_XFL_MAX : 0);
}

__attribute__((noinline)) uint32_t gzip_input_time(int fd)
{
    // MTIME 0 means "no time". The data of a pipe or a terminal has no time
    // of its own (fstat gives the time of the call, which would make every
    // run differ), and a time before 1970 or from 2106 on does not fit.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime < 0 ||
        static_cast<uint64_t>(st.st_mtime) > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(st.st_mtime);
}

namespace {

// XFL, OS and the name, if any, after them; returns the header's length.
// (Kept apart, so that the member's steps are not compiled twice, with a
// name and without.)
__attribute__((noinline)) uint32_t put_header_end(compressor_state &s, const char *stored_name)
{
    put_byte(s, s.header_xfl);
    put_byte(s, GZIP_OS_UNIX);
    // out_buf keeps the order of what is put, however often it is flushed,
    // so the member stays one run.
    uint32_t header_bytes = GZIP_FIXED_HEADER_BYTES;
    for (const char *at = stored_name; at; at = *at ? at + 1 : nullptr, header_bytes++)
        put_byte(s, static_cast<unsigned char>(*at));
    return header_bytes;
}

}  // namespace

int gzip_pack(source_info *info)
{
    return gzip_pack_member(info, gzip_input_time(0), nullptr);
}

int gzip_pack_member(source_info *info, uint32_t mtime, const char *stored_name)
{
    compressor_state &s = *ptr_to_globals;
    s.out_len = 0;
    s.input_size = 0;
    // The block coder's fields start from zero for every member.
    memset(&s.sym_count, 0, reinterpret_cast<char *>(&s.bit_acc) - reinterpret_cast<char *>(&s.sym_count));

    put_le32(s, GZIP_MAGIC_CM_FLG | (stored_name ? GZIP_FLG_FNAME << 24 : 0));
    put_le32(s, mtime);

    s.input_crc = 0xffffffff;
    s.bit_acc = 0;
    s.bit_fill = 0;
    prepare_code_tables(s);
    start_match_finder(s);
    info->first_header_bytes = put_header_end(s, stored_name);
    compress_input(s);
    if (s.input_failed) {
        s.out_len = 0;
        return -1;
    }
    put_le32(s, s.input_crc ^ 0xffffffff);
    put_le32(s, s.input_size);
    flush_output(s);
    return 0;
}
