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
// A longer name is no file name here (NAME_MAX and its NUL).
constexpr unsigned STORED_NAME_BYTES = 256;

} // namespace

char *stored_name_of_input(const char *input_base)
{
    unsigned char header[GZIP_FIXED_HEADER_BYTES];
    if (pread(0, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || header[0] != GZIP_ID1 ||
        header[1] != GZIP_ID2 || !(header[3] & GZIP_FLG_FNAME))
        return nullptr;
    off_t at = GZIP_FIXED_HEADER_BYTES;
    if (header[3] & GZIP_FLG_FEXTRA) {
        unsigned char xlen[2];
        if (pread(0, xlen, 2, at) != 2)
            return nullptr;
        at += 2 + (xlen[0] | xlen[1] << 8);
    }
    char stored[STORED_NAME_BYTES];
    const ssize_t got = pread(0, stored, sizeof stored, at);
    const char *end = got > 0 ? static_cast<const char *>(memchr(stored, '\0', static_cast<size_t>(got))) : nullptr;
    if (!end)
        return nullptr;
    const char *slash = strrchr(stored, '/');
    const char *last = slash ? slash + 1 : stored;
    if (!*last || strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || strcmp(last, input_base) == 0)
        return nullptr;
    return xstrdup(last);
}
