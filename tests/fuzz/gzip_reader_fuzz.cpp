// Fuzz target: the gzip member reader (and the decoder behind it) on
// arbitrary bytes after the signature. A stream that succeeds was read to
// its end and counted whole.
#include "gzip_reader.h"
#include "messages.h"

#include <fcntl.h>
#include <initializer_list>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int in = memfd_create("in", 0);
    static int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ftruncate(in, 0) || pwrite(in, data, size, 0) != static_cast<ssize_t>(size))
        abort();

    // Both treatments of the bytes after the last member; only the check
    // reports trailing garbage.
    for (gz_rest rest : {gz_rest::check, gz_rest::copy}) {
        lseek(in, 0, SEEK_SET);
        jmp_buf die;
        if (setjmp(die) == 0) {
            sv_die_jump = &die;
            source_info info{};
            int result = unpack_gz_stream_with_info(in, out, &info, rest);
            if (result > 0 || result < GZ_STREAM_TRAILING_GARBAGE ||
                (rest == gz_rest::copy && result == GZ_STREAM_TRAILING_GARBAGE))
                abort();
            if (result == GZ_STREAM_OK && (info.members == 0 || info.input_bytes != size + 2))
                abort();
        }
        sv_die_jump = nullptr;
    }
    return 0;
}
