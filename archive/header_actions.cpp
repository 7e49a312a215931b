// Header actions: nothing, the name, or a long listing line.
#include "archive.h"

#include "format.h"
#include "local_time.h"
#include "sparse.h"
#include "strutil.h"
#include "xfuncs.h"

#include <stdio.h>
#include <time.h>

FILE *listing_stream;

namespace {

FILE *listing()
{
    return listing_stream ? listing_stream : stdout;
}

} // namespace

void header_skip(const file_header *)
{
}

void header_list(const file_header *member)
{
    FILE *out = listing();
    fputs(printable_name(member->name, 0), out);
    putc('\n', out);
}

void header_verbose_list(const file_header *member)
{
    // Local time: the time zone comes from the environment.
    struct tm local;
    sv_local_time(member->mtime, &local);

    // A sparse member is listed with the size of the file it makes.
    int64_t size = member->sparse ? member->sparse->real_size : member->size;
    FILE *out = listing();
    sv_fprintf(out, "%s %u/%u %9llu %4u-%02u-%02u %02u:%02u:%02u %s", sv_mode_string(member->mode), member->uid,
               member->gid, static_cast<unsigned long long>(size), static_cast<unsigned>(local.tm_year + 1900),
               static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
               static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
               static_cast<unsigned>(local.tm_sec), printable_name(member->name, 0));
    // Hard links show their target the same way as symbolic links.
    if (member->link_to)
        sv_fprintf(out, " -> %s", printable_name(member->link_to, 1));
    putc('\n', out);
}
