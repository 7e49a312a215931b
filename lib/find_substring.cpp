// The first place of a short text within a string.
#include "strutil.h"

#include <string.h>

const char *sv_find_substring(const char *text, const char *needle)
{
    size_t needle_length = strlen(needle);
    for (; *text; text++) {
        if (strncmp(text, needle, needle_length) == 0)
            return text;
    }
    return needle_length == 0 ? text : nullptr;
}
