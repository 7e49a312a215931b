// Fuzz target: the deflate encoder through the gzip member writer on
// arbitrary input, decoded again by our own gzip reader, which must give
// back the same bytes with a good CRC and length. Under the sanitizers it
// also shows that the encoder stays inside its buffers.
#include "gzip_reader.h"
#include "gzip_writer.h"
#include "messages.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void fill(int fd, const void *data, size_t size)
{
    if (ftruncate(fd, 0) || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    lseek(fd, 0, SEEK_SET);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int in = memfd_create("in", 0);
    static int packed = memfd_create("packed", 0);
    static int out = memfd_create("out", 0);
    static int saved_in = dup(0), saved_out = dup(1);
    if (in < 0 || packed < 0 || out < 0 || saved_in < 0 || saved_out < 0)
        abort();
    alloc_compressor_state();

    // Small inputs are repeated, so that the window fills and slides and
    // the long-match paths are reached.
    static uint8_t *input = static_cast<uint8_t *>(malloc(1));
    size_t input_size = size;
    if (size > 0 && size < 4096 && (data[0] & 1)) {
        input_size = size * (70000 / size + 1);
        input = static_cast<uint8_t *>(realloc(input, input_size));
        for (size_t at = 0; at < input_size; at += size)
            memcpy(input + at, data, size);
    } else {
        input = static_cast<uint8_t *>(realloc(input, size + 1));
        memcpy(input, data, size);
    }
    fill(in, input, input_size);
    fill(packed, nullptr, 0);
    dup2(in, 0);
    dup2(packed, 1);
    source_info info{};
    int packed_result = gzip_pack(&info);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    if (packed_result != 0)
        abort();

    unsigned char magic[2];
    lseek(packed, 0, SEEK_SET);
    if (read(packed, magic, 2) != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
        abort();
    fill(out, nullptr, 0);
    jmp_buf die;
    if (setjmp(die) == 0) {
        sv_die_jump = &die;
        if (unpack_gz_stream_with_info(packed, out, &info) != 0)
            abort();
    } else {
        abort();
    }
    sv_die_jump = nullptr;

    off_t out_size = lseek(out, 0, SEEK_END);
    if (out_size != static_cast<off_t>(input_size))
        abort();
    uint8_t *decoded = static_cast<uint8_t *>(malloc(input_size + 1));
    if (pread(out, decoded, input_size, 0) != static_cast<ssize_t>(input_size) ||
        memcmp(decoded, input, input_size) != 0)
        abort();
    free(decoded);
    return 0;
}
