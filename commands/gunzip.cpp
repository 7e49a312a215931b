// The gunzip and zcat applets: the compression file loop with the gzip
// member reader as its unpack step.
#include "applets.h"
#include "codec_commands.h"
#include "codec_loop.h"
#include "getopt32.h"
#include "gzip_reader.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"
#include "xfuncs.h"

#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace {
// -v, -d, -n, -q and the levels are accepted and change nothing; -h is
// --help.
constexpr char gunzip_letters[] = "cfvdtnklhq123456789";
constexpr uint32_t GUNZIP_LIST = option_bit(gunzip_letters, 'l'), GUNZIP_HELP = option_bit(gunzip_letters, 'h');
static_assert(GUNZIP_LIST != 0 && GUNZIP_HELP != 0);
} // namespace

// GNU's spellings.
const char codec_long_options[] =
    "stdout\0" "c"
    "to-stdout\0" "c"
    "decompress\0" "d"
    "uncompress\0" "d"
    "force\0" "f"
    "test\0" "t"
    "keep\0" "k"
    "list\0" "l"
    "verbose\0" "v"
    "quiet\0" "q"
    "no-name\0" "n"
    "fast\0" "1"
    "best\0" "9";

size_t gzip_suffix_length(const char *name, bool *tar)
{
    // Each suffix after its length; those of four bytes give ".tar".
    static constexpr char suffixes[] = "\3.gz" "\3-gz" "\2.z" "\2-z" "\2_z" "\4.tgz" "\4.taz";
    const size_t length = strlen(name);
    for (const char *suffix = suffixes; *suffix; suffix += *suffix + 1) {
        const size_t n = static_cast<size_t>(*suffix);
        if (n > length)
            continue;
        const char *at = name + length - n;
        size_t same = 0;
        while (same < n && (at[same] >= 'A' && at[same] <= 'Z' ? at[same] | 0x20 : at[same]) == suffix[same + 1])
            same++;
        if (same == n) {
            *tar = n == 4;
            return n;
        }
    }
    return 0;
}

char *gunzip_name_for(const char *name, bool report)
{
    bool tar;
    if (const size_t suffix = gzip_suffix_length(name, &tar))
        return xasprintf("%.*s%s", static_cast<int>(strlen(name) - suffix), name, tar ? ".tar" : "");
    if (report)
        sv_error_msg("%s: unknown suffix - ignored", printable_name(name, 0));
    return nullptr;
}

char *gunzip_output_name(const char *name, const codec_job &)
{
    return gunzip_name_for(name, true);
}

int gunzip_stream(source_info *info, bool pass_through)
{
    operand_messages named(info->name);
    unsigned char magic[2];
    ssize_t got = full_read(0, magic, sizeof magic);
    const bool gzip = got == 2 && magic[0] == GZIP_ID1 && magic[1] == GZIP_ID2;
    if (got < 0 || (!gzip && pass_through && full_write(1, magic, got) != got)) {
        sv_perror_msg(got < 0 ? "read error" : "write error");
        return -1;
    }
    if (!gzip) {
        // Fewer than two bytes: the input has ended (a terminal may still
        // give more after its end-of-file character).
        if (pass_through)
            return got == 2 && copy_fd_data(0, 1, INT64_MAX) < 0 ? -1 : 0;
        sv_error_msg(got == 2 ? "invalid magic" : "unexpected end of file");
        return -1;
    }
    int result = unpack_gz_stream_with_info(0, 1, info, pass_through ? gz_rest::copy : gz_rest::check);
    // Trailing garbage has been named; the members themselves were good.
    if (result < 0 && result != GZ_STREAM_TRAILING_GARBAGE)
        sv_error_msg("error inflating");
    return result;
}

int gunzip_unpack(source_info *info, const codec_job &job)
{
    // With -f, a result that is no file of its own (standard output, or -t)
    // takes input that is not gzip as it is, and so the bytes after the last
    // member: zcat -f reads plain and compressed files alike.
    const codec_options &options = job.options;
    return gunzip_stream(info, options.force && (!info->name || options.to_stdout || options.test));
}

int run_decompression(char **operands, const codec_options &options)
{
    return run_codec_loop(operands, {options, gunzip_unpack, gunzip_output_name, nullptr, nullptr});
}

int run_gunzip(int, char **argv)
{
    opt_long_options = codec_long_options;
    const uint32_t mask = getopt32(argv, gunzip_letters);
    codec_options options = codec_options_from_mask<gunzip_letters>(mask);
    if (mask & GUNZIP_HELP)
        show_usage_and_die();
    if (mask & GUNZIP_LIST)
        return run_gzip_list(argv + optind, options, true);
    // zcat is gunzip with -c always on.
    if (applet_name[1] == 'c')
        options.to_stdout = true;
    return run_decompression(argv + optind, options);
}
