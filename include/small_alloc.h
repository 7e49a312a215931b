/* The allocator of the musl builds (STROVEK_OWN_ALLOCATOR): far smaller than
 * the C library's, enough for one short single-threaded process. Blocks up
 * to 32 KiB come from size classes of powers of two, carved from mapped
 * chunks and reused once freed (never given back: the process is short);
 * larger ones are mappings of their own, unmapped when freed, so a big
 * buffer leaves no memory behind and a zeroed one is never written over.
 * The same contracts as malloc, free, calloc and realloc, errno ENOMEM on
 * failure; realloc to 0 bytes keeps a minimal block. */
#pragma once

#include <stddef.h>

void *small_alloc(size_t size);
void small_free(void *block);
void *small_alloc_zeroed(size_t count, size_t size);
void *small_realloc(void *block, size_t size);
/* The bytes a block can hold (at least what was asked). */
size_t small_alloc_capacity(const void *block);
