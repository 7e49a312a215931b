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
constexpr uint32_t GZIP_DECOMPRESS = option_bit(codec_letters, 'd'), GZIP_TEST = option_bit(codec_letters, 't'),
                   GZIP_QUIET = option_bit(codec_letters, 'q'),   // no header line in a listing
                   GZIP_LIST = option_bit(codec_letters, 'l');
static_assert(GZIP_DECOMPRESS != 0 && GZIP_TEST != 0 && GZIP_QUIET != 0 && GZIP_LIST != 0);

// The name -N stores for an input: its last component, as GNU's gzip
// stores it; none for standard input (or a name that has no last
// component).
const char *name_to_store(const char *name)
{
    if (!name)
        return nullptr;
    const char *slash = strrchr(name, '/');
    const char *last = slash ? slash + 1 : name;
    return *last ? last : nullptr;
}

// The unpack step: a member onto descriptor 1, which may be a terminal only
// with -f. Under -n the member has no time and no name, under -N the
// input's name and time, else its time alone.
int gzip_compress(source_info *info, const codec_job &job)
{
    const codec_options &options = job.options;
    if (!options.force && isatty(1))
        sv_error_msg_and_die("compressed data not written to a terminal, use -f to force it");
    operand_messages named(info->name);
    return gzip_pack_member(info, options.no_name ? 0 : gzip_input_time(0),
                            options.stored_name ? name_to_store(info->name) : nullptr);
}
} // namespace

char *gzip_output_name(const char *name, const codec_job &job)
{
    const codec_options &options = job.options;
    bool tar;
    if (size_t suffix = options.force ? 0 : gzip_suffix_length(name, &tar, options.suffix)) {
        if (codec_refusal_shown(job.options))
            sv_error_msg("%s already has %s suffix -- unchanged", printable_name(name, 0),
                         name + strlen(name) - suffix);
        return nullptr;
    }
    return xasprintf("%s%s", name, options.suffix);
}

int run_gzip(int, char **argv)
{
    const codec_command_line line = parse_codec_command_line(argv);
    const codec_options &options = line.options;
    const uint32_t mask = line.mask;
    char **operands = argv + optind;
    // A listing decompresses and creates nothing, whatever else is given.
    if (mask & GZIP_LIST)
        return run_gzip_list(operands, options, !(mask & GZIP_QUIET));
    if (mask & (GZIP_DECOMPRESS | GZIP_TEST))
        return run_decompression(operands, options);
    alloc_compressor_state(options.level);
    return run_codec_loop(operands, {options, gzip_compress, gzip_output_name, codec_work::compress, nullptr});
}
