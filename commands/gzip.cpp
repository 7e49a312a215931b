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
// Bits of "cfvdtq123456789nkl" beyond those the loop reads. The levels -1 to
// -9 are accepted and change nothing: the encoder has one setting.
constexpr uint32_t OPT_DECOMPRESS = 1u << 3; // -d
constexpr uint32_t OPT_LOOP_BITS = 0x7;      // -c, -f, -v
} // namespace

char *gzip_output_name(char *name, const char *extension)
{
    return xasprintf("%s.%s", name, extension);
}

int run_gzip(int argc, char **argv)
{
    opt_long_options = codec_long_options;
    getopt32(argv, "cfvdtq123456789nkl");
    // run_gunzip parses the vector again with its own letters, so -q and the
    // levels are refused next to -d or -t.
    if (option_mask32 & (OPT_DECOMPRESS | OPT_TEST))
        return run_gunzip(argc, argv);
    option_mask32 &= OPT_LOOP_BITS;
    alloc_compressor_state();
    return run_codec_loop(argv + optind, gzip_pack, gzip_output_name, "gz");
}
