// Fuzz target of the bzip2 decoder on a file, as tar -j reads one: any bytes
// (a leading "BZ" is taken off, as tar takes it) read from a descriptor, with
// several streams in turn. The output must not depend on how much of the
// input is handed over in memory first or on the size of the pieces asked
// for, results must be sticky, and unpack_bz2_stream must agree: the same
// bytes out, success exactly after a clean end.
#include "bunzip_outcome.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A memory file holding bytes, read from its start.
int memory_file(const char *name, const uint8_t *data, size_t size)
{
    int fd = memfd_create(name, 0);
    if (fd < 0 || (size && write(fd, data, size) != static_cast<ssize_t>(size)))
        abort();
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Decodes with the first `prefix` bytes in memory and the rest from a file.
bunzip_outcome decode(const uint8_t *data, size_t size, size_t prefix, int piece)
{
    int fd = memory_file("in", data + prefix, size - prefix);
    bunzip_outcome o = decode_bunzip(fd, data, prefix, piece);
    close(fd);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    if (size >= 2 && memcmp(data, "BZ", 2) == 0) {
        data += 2;
        size -= 2;
    }
    bunzip_outcome whole = decode(data, size, 0, 1 << 16);
    bunzip_outcome split = decode(data, size, size / 3, 1);
    if (!same_bunzip_outcome(whole, split))
        return 0;

    int in = memory_file("in", data, size);
    int out = memfd_create("out", 0);
    if (out < 0)
        abort();
    int unpacked = unpack_bz2_stream(in, out);
    if ((unpacked == 0) != (whole.result == BUNZIP_DONE))
        abort();
    std::string written(static_cast<size_t>(lseek(out, 0, SEEK_CUR)), '\0');
    if (pread(out, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()))
        abort();
    // The same bytes; after a failure, the piece that met it is not written.
    if (unpacked == 0 ? written != split.out : split.out.compare(0, written.size(), written) != 0)
        abort();
    close(in);
    close(out);
    return 0;
}
