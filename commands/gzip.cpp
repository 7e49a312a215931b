// The gzip applet: the compression file loop with the gzip member writer as
// its unpack step; -d and -t make it gunzip.
#include "applets.h"
#include "codec_commands.h"
#include "codec_loop.h"
#include "getopt32.h"
#include "gzip_writer.h"
#include "xfuncs.h"

#include <unistd.h>

namespace {
// Bits of "cfvdtq123456789n" beyond those the loop reads. The levels -1 to
// -9 are accepted and change nothing: the encoder has one setting.
constexpr uint32_t OPT_DECOMPRESS = 1u << 3; // -d
constexpr uint32_t OPT_NO_NAME = 1u << 15;   // -n
constexpr uint32_t OPT_LOOP_BITS = 0x7;      // -c, -f, -v

// -n: no name is ever stored, and no time either.
int gzip_pack_without_time(source_info *)
{
    return gzip_pack_with_time(0);
}
} // namespace

char *gzip_output_name(char *name, const char *extension)
{
    return xasprintf("%s.%s", name, extension);
}

int run_gzip(int argc, char **argv)
{
    getopt32(argv, "cfvdtq123456789n");
    // run_gunzip parses the vector again with its own letters, so -q and the
    // levels are refused next to -d or -t.
    if (option_mask32 & (OPT_DECOMPRESS | OPT_TEST))
        return run_gunzip(argc, argv);
    unpack_fn pack = option_mask32 & OPT_NO_NAME ? gzip_pack_without_time : gzip_pack;
    option_mask32 &= OPT_LOOP_BITS;
    alloc_compressor_state();
    return run_codec_loop(argv + optind, pack, gzip_output_name, "gz");
}
