// The name a gzip member's header stores (RFC 1952 2.3.1, FNAME), for
// gunzip -N. It comes from the archive, so it is taken as untrusted: only
// its last component is used, and only when that is a name of its own in
// the input's directory (not empty, ".", ".." or the input's own name).
#include "codec_commands.h"

#include "xfuncs.h"

#include <string.h>
#include <unistd.h>

namespace {

// RFC 1952 2.3.1: the fixed part of the header, and the flags before FNAME.
constexpr unsigned GZIP_FIXED_HEADER_BYTES = 10;
constexpr unsigned char GZIP_FLG_FEXTRA = 4, GZIP_FLG_FNAME = 8;
// The header is looked at as far as this: a name beyond it (after a long
// FEXTRA) or longer than NAME_MAX is no file name here.
constexpr unsigned HEADER_SEEN_BYTES = GZIP_FIXED_HEADER_BYTES + 2 + 256;

} // namespace

char *stored_name_of_input(const char *input_base)
{
    // The input is a regular file at its start: read, then put back there.
    char header[HEADER_SEEN_BYTES];
    const ssize_t got = read(0, header, HEADER_SEEN_BYTES);
    // Past the fixed part, XLEN's two bytes are read only where they are.
    if (lseek(0, 0, SEEK_SET) != 0 || got < static_cast<ssize_t>(GZIP_FIXED_HEADER_BYTES + 2) ||
        static_cast<unsigned char>(header[0]) != GZIP_ID1 || static_cast<unsigned char>(header[1]) != GZIP_ID2 ||
        !(header[3] & GZIP_FLG_FNAME))
        return nullptr;
    size_t at = GZIP_FIXED_HEADER_BYTES;
    if (header[3] & GZIP_FLG_FEXTRA)
        at += 2 + (static_cast<unsigned char>(header[10]) | static_cast<unsigned char>(header[11]) << 8);
    // The name must end inside what was read.
    if (at >= static_cast<size_t>(got) || !memchr(header + at, '\0', static_cast<size_t>(got) - at))
        return nullptr;
    const char *stored = header + at;
    const char *slash = strrchr(stored, '/');
    const char *last = slash ? slash + 1 : stored;
    if (!*last || strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || strcmp(last, input_base) == 0)
        return nullptr;
    return xstrdup(last);
}
