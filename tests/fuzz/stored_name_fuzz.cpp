// Fuzz target: the name gunzip -N takes from a gzip header, on arbitrary
// bytes as the input file. Whatever the header holds, the result is one
// name of its own (no '/', not empty, "." or "..", not the input's name),
// and the input is left at its start.
#include "codec_commands.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int in = memfd_create("in", 0);
    if (in < 0 || ftruncate(in, 0) || pwrite(in, data, size, 0) != static_cast<ssize_t>(size) || dup2(in, 0) != 0)
        abort();
    char *name = stored_name_of_input("in.gz");
    if (lseek(0, 0, SEEK_CUR) != 0)
        abort();
    if (name && (!*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
                 strcmp(name, "in.gz") == 0))
        abort();
    free(name);
    return 0;
}
