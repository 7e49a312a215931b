// Fuzz target: extended header records parsed into a fresh set of values,
// which must hold only what the parser allocated (released afterwards).
#include "pax_header.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's size, so reading past it is caught.
    char *copy = static_cast<char *>(malloc(size ? size : 1));
    if (!copy)
        abort();
    memcpy(copy, data, size);
    auto *header = static_cast<pax_header *>(calloc(1, sizeof(pax_header)));
    if (!header)
        abort();
    pax_parse_records(copy, size, header);
    if (header->has_size && header->size < 0)
        abort();
    pax_header_release(header);
    free(copy);
    return 0;
}
