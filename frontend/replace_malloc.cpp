// The C library's allocator replaced by ours (STROVEK_OWN_ALLOCATOR, the
// musl builds): the C library's own code (stdio, the user database) then
// allocates through it too. Linked into the executable only.
#include "small_alloc.h"

#include <stdlib.h>

extern "C" {

void *malloc(size_t size)
{
    return small_alloc(size);
}

void free(void *block)
{
    small_free(block);
}

void *calloc(size_t count, size_t size)
{
    return small_alloc_zeroed(count, size);
}

void *realloc(void *block, size_t size)
{
    return small_realloc(block, size);
}

} // extern "C"
