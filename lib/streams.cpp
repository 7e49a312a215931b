// Opening C library streams, with "-" meaning standard input.
#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <string.h>

// Layers three ways of opening: xfopen_stdin calls fopen_stdin_or_warn, which passes every path
// but "-" to fopen_or_warn; a null stream has already been reported when xfopen_stdin ends the
// process.
FILE *fopen_or_warn(const char *path, const char *mode)
{
    FILE *stream = fopen(path, mode);
    if (!stream)
        sv_simple_perror_msg(printable_name(path, 0));
    return stream;
}

FILE *fopen_stdin_or_warn(const char *path)
{
    if (strcmp(path, "-") == 0)
        return stdin;
    return fopen_or_warn(path, "r");
}

FILE *xfopen_stdin(const char *path)
{
    FILE *stream = fopen_stdin_or_warn(path);
    if (!stream)
        xfunc_die();
    return stream;
}
