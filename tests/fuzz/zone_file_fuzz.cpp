// Fuzz target: a zone file (or, after a NUL, a POSIX rule) of any bytes,
// asked for the offset at times across the range: no read outside the
// input, and every offset found lies within a day of UTC and a bit more
// (rules allow 24 hours; zone files' offsets are checked for nothing else).
#include "local_time.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's size, so reading past it is caught.
    unsigned char *copy = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (!copy)
        abort();
    memcpy(copy, data, size);
    const int64_t times[] = {INT64_MIN, -2147483649LL, -1, 0, 1, 1711846800, 2147483648LL, 4102444800LL, INT64_MAX};
    for (int64_t t : times) {
        int32_t offset;
        sv_zone_file_offset(copy, size, t, &offset);
    }
    // The same bytes as rule text, terminated.
    char *rule = static_cast<char *>(malloc(size + 1));
    if (!rule)
        abort();
    memcpy(rule, data, size);
    rule[size] = '\0';
    for (int64_t t : times) {
        int32_t offset;
        if (sv_posix_rule_offset(rule, t, &offset) && (offset > 25 * 3600 || offset < -25 * 3600))
            abort();
    }
    free(rule);
    free(copy);
    return 0;
}
