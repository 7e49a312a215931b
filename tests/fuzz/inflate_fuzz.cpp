// Fuzz target: the raw deflate decoder on arbitrary bytes. Besides staying
// inside its buffers, a successful decode must have written exactly
// total_out bytes whose CRC-32 is the register's, and left its input
// position inside the data it was given.
#include "crc32.h"
#include "inflate.h"
#include "messages.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int memory_file(const char *name)
{
    int fd = memfd_create(name, 0);
    if (fd < 0)
        abort();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int in = memory_file("in"), out = memory_file("out");
    static unsigned char in_buf[INFLATE_IN_BUF_SIZE];
    static uint32_t *crc_table = crc32_filltable(nullptr, 0);
    if (ftruncate(in, 0) || ftruncate(out, 0) || pwrite(in, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    lseek(in, 0, SEEK_SET);
    lseek(out, 0, SEEK_SET);

    jmp_buf die;
    if (setjmp(die)) {
        sv_die_jump = nullptr;
        return 0;
    }
    sv_die_jump = &die;
    inflate_context c{};
    c.in_buf = in_buf;
    int result = inflate_to_fd(&c, in, out);
    sv_die_jump = nullptr;
    if (result != 0)
        return 0;

    off_t written = lseek(out, 0, SEEK_END);
    if (written < 0 || static_cast<uint64_t>(written) != c.total_out || c.in_pos > static_cast<unsigned>(c.in_end))
        abort();
    static unsigned char copy[65536];
    uint32_t crc = 0xffffffffu;
    for (off_t at = 0; at < written;) {
        ssize_t n = pread(out, copy, sizeof copy, at);
        if (n <= 0)
            abort();
        crc = crc32_block_endian0(crc, copy, n, crc_table);
        at += n;
    }
    if (crc != c.crc_register)
        abort();
    return 0;
}
