// The command line of gzip, gunzip and zcat: one set of letters and long
// names for the three, parsed into the file loop's record.
#include "codec_commands.h"

#include "getopt32.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"

#include <string.h>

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
    "silent\0" "q"
    "no-name\0" "n"
    "name\0" "N"
    "recursive\0" "r"
    "suffix\0" "S"
    "fast\0" "1"
    "best\0" "9";

codec_command_line parse_codec_command_line(char **argv)
{
    constexpr uint32_t help = option_bit(codec_letters, 'h');
    static_assert(help != 0);
    const char *suffix = nullptr;
    opt_long_options = codec_long_options;
    // Of -v and -q, of -n and -N, and of the levels (--fast and --best
    // among them), the last one given counts, as in GNU's: each switches
    // off the others.
    opt_complementary = "v-q:q-v:n-N:N-n:1-23456789:2-13456789:3-12456789:4-12356789:5-12346789:"
                        "6-12345789:7-12345689:8-12345679:9-12345678";
    const uint32_t mask = getopt32(argv, codec_letters, &suffix);
    if (mask & help)
        show_usage_and_die();
    codec_command_line line{codec_options_from_mask<codec_letters>(mask), mask};
    if (suffix) {
        // A suffix is added to a name and cut off it: it has to be a part
        // of one name, and the header's room for it is what GNU allows.
        if (!*suffix || strchr(suffix, '/') || strlen(suffix) > 30) {
            sv_error_msg("invalid suffix '%s'", printable_name(suffix, 0));
            show_usage_and_die();
        }
        line.options.suffix = suffix;
    }
    return line;
}
