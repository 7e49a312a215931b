// The gzip applet: the compression file loop with the gzip member writer as
// its unpack step; -d and -t make it gunzip.
#include "applets.h"
#include "codec_commands.h"
#include "codec_loop.h"
#include "getopt32.h"
#include "gzip_writer.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"
#include "xfuncs.h"

#include <string.h>
#include <unistd.h>

namespace {
// -v is accepted and changes nothing; -h is --help.
constexpr char gzip_letters[] = "cfvdtq123456789nklh";
constexpr uint32_t GZIP_DECOMPRESS = option_bit(gzip_letters, 'd'), GZIP_TEST = option_bit(gzip_letters, 't'),
                   GZIP_QUIET = option_bit(gzip_letters, 'q'),   // no header line in a listing
                   GZIP_LIST = option_bit(gzip_letters, 'l'), GZIP_HELP = option_bit(gzip_letters, 'h');
static_assert(GZIP_DECOMPRESS != 0 && GZIP_TEST != 0 && GZIP_QUIET != 0 && GZIP_LIST != 0 && GZIP_HELP != 0);
constexpr uint32_t GZIP_LEVEL_1 = option_bit(gzip_letters, '1');
static_assert(option_bit(gzip_letters, '9') == GZIP_LEVEL_1 << 8, "the levels' letters stand in order");

// The unpack step: a member onto descriptor 1, which may be a terminal only
// with -f. Under -n the member has no time (no name is ever stored).
int gzip_compress(source_info *info, const codec_job &job)
{
    const codec_options &options = job.options;
    if (!options.force && isatty(1))
        sv_error_msg_and_die("compressed data not written to a terminal, use -f to force it");
    operand_messages named(info->name);
    return options.no_name ? gzip_pack_with_time(0) : gzip_pack(info);
}
} // namespace

char *gzip_output_name(const char *name, const codec_job &job)
{
    bool tar;
    if (size_t suffix = job.options.force ? 0 : gzip_suffix_length(name, &tar)) {
        sv_error_msg("%s already has %s suffix -- unchanged", printable_name(name, 0), name + strlen(name) - suffix);
        return nullptr;
    }
    return xasprintf("%s.%s", name, job.extension);
}

int run_gzip(int, char **argv)
{
    opt_long_options = codec_long_options;
    const uint32_t mask = getopt32(argv, gzip_letters);
    const codec_options options = codec_options_from_mask<gzip_letters>(mask);
    char **operands = argv + optind;
    if (mask & GZIP_HELP)
        show_usage_and_die();
    // A listing decompresses and creates nothing, whatever else is given.
    if (mask & GZIP_LIST)
        return run_gzip_list(operands, options, !(mask & GZIP_QUIET));
    if (mask & (GZIP_DECOMPRESS | GZIP_TEST))
        return run_decompression(operands, options);
    // -1 to -9: the highest one given; 0 (the default search) when none is.
    const uint32_t levels = (mask / GZIP_LEVEL_1) & 0x1ff;
    alloc_compressor_state(levels ? 32 - __builtin_clz(levels) : 0);
    return run_codec_loop(operands, {options, gzip_compress, gzip_output_name, "gz", nullptr});
}
