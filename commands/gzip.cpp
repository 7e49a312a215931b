// The gzip applet: the compression file loop with the gzip member writer as
// its unpack step; -d and -t make it gunzip.
#include "applets.h"
#include "codec_commands.h"
#include "codec_loop.h"
#include "getopt32.h"
#include "gzip_writer.h"
#include "messages.h"
#include "xfuncs.h"

#include <unistd.h>

namespace {
// Bits of "cfvdtq123456789nkl" beyond those the loop reads.
constexpr uint32_t OPT_DECOMPRESS = 1u << 3; // -d
constexpr uint32_t OPT_QUIET = 1u << 5;      // -q: no header line in a listing
constexpr uint32_t OPT_NO_NAME = 1u << 15;   // -n
constexpr uint32_t OPT_GZIP_KEEP = 1u << 16; // -k, moved to the loop's OPT_KEEP
constexpr uint32_t OPT_LIST = 1u << 17;      // -l
constexpr uint32_t OPT_LEVEL_1 = 1u << 6;    // -1, and -2 to -9 above it
constexpr uint32_t OPT_LOOP_BITS = 0x7;      // -c, -f, -v

// The unpack step: a member onto descriptor 1, which may be a terminal only
// with -f. Under -n the member has no time (no name is ever stored).
int gzip_compress(source_info *info)
{
    if (!(option_mask32 & OPT_FORCE) && isatty(1))
        sv_error_msg_and_die("compressed data not written to a terminal, use -f to force it");
    return option_mask32 & OPT_NO_NAME ? gzip_pack_with_time(0) : gzip_pack(info);
}
} // namespace

char *gzip_output_name(char *name, const char *extension)
{
    return xasprintf("%s.%s", name, extension);
}

int run_gzip(int argc, char **argv)
{
    opt_long_options = codec_long_options;
    getopt32(argv, "cfvdtq123456789nkl");
    // A listing decompresses and creates nothing, whatever else is given.
    if (option_mask32 & OPT_LIST)
        return run_gzip_list(argv + optind, !(option_mask32 & OPT_QUIET));
    // run_gunzip parses the vector again with its own letters, so -q and the
    // levels are refused next to -d or -t.
    if (option_mask32 & (OPT_DECOMPRESS | OPT_TEST))
        return run_gunzip(argc, argv);
    // -1 to -9: the highest one given; 0 when none is.
    const uint32_t levels = (option_mask32 / OPT_LEVEL_1) & 0x1ff;
    const int level = levels ? 32 - __builtin_clz(levels) : 0;
    option_mask32 = (option_mask32 & (OPT_LOOP_BITS | OPT_NO_NAME)) | (option_mask32 & OPT_GZIP_KEEP ? OPT_KEEP : 0);
    alloc_compressor_state(level);
    return run_codec_loop(argv + optind, gzip_compress, gzip_output_name, "gz");
}
