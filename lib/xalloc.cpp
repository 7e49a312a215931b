// Checked allocation: out of memory ends the process.
#include "format.h"
#include "messages.h"
#include "xfuncs.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
[[noreturn]] void die_out_of_memory()
{
    sv_error_msg_and_die("out of memory");
}
} // namespace

void *xmalloc(size_t size)
{
    void *ptr = malloc(size);
    if (!ptr && size)
        die_out_of_memory();
    return ptr;
}

// calloc, so that a large block the C library maps fresh from the kernel is
// not written over: its pages stay untouched until they are used.
void *xmalloc_zeroed(size_t size)
{
    void *ptr = calloc(1, size);
    if (!ptr && size)
        die_out_of_memory();
    return ptr;
}

void *xrealloc(void *ptr, size_t size)
{
    ptr = realloc(ptr, size);
    if (!ptr && size)
        die_out_of_memory();
    return ptr;
}

void *malloc_or_warn(size_t size)
{
    void *ptr = malloc(size);
    if (!ptr && size)
        sv_error_msg("out of memory");
    return ptr;
}

char *xstrdup(const char *s)
{
    return s ? xstrndup(s, SIZE_MAX) : nullptr;
}

char *xstrndup(const char *s, size_t n)
{
    size_t length = strnlen(s, n);
    char *copy = static_cast<char *>(xmalloc(length + 1));
    memcpy(copy, s, length);
    copy[length] = '\0';
    return copy;
}

char *xasprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = sv_vformat_alloc(format, args);
    va_end(args);
    if (!text)
        die_out_of_memory();
    return text;
}

void *xrealloc_vector_helper(void *vector, unsigned size_and_shift, int index)
{
    size_t element_size = size_and_shift >> 8;
    unsigned step = 1u << (size_and_shift & 0xff);
    if ((static_cast<unsigned>(index) & (step - 1)) == 0) {
        // One zeroed element always stays behind the last step.
        size_t count = static_cast<size_t>(index) + step + 1;
        if (count > SIZE_MAX / element_size)
            die_out_of_memory();
        vector = xrealloc(vector, count * element_size);
        memset(static_cast<char *>(vector) + static_cast<size_t>(index) * element_size, 0,
               (step + 1) * element_size);
    }
    return vector;
}
