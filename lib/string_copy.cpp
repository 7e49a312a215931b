// Bounded and overlapping string copies.
#include "strutil.h"

#include <string.h>

void overlapping_strcpy(char *dst, const char *src)
{
    if (dst == src)
        return;
    // Front to back, so moving a string to the left within a buffer is safe.
    while ((*dst = *src) != '\0') {
        dst++;
        src++;
    }
}

char *safe_strncpy(char *dst, const char *src, size_t size)
{
    if (!size)
        return dst;
    dst[size - 1] = '\0';
    return strncpy(dst, src, size - 1);
}
