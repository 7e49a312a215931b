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
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Whether name ends in the n bytes of suffix, compared without case.
bool ends_in(const char *name, size_t length, const char *suffix, size_t n)
{
    if (n > length)
        return false;
    const char *at = name + length - n;
    for (size_t i = 0; i < n; i++) {
        if (lower_ascii(at[i]) != lower_ascii(suffix[i]))
            return false;
    }
    return true;
}

} // namespace

size_t gzip_suffix_length(const char *name, bool *tar, const char *first)
{
    const size_t length = strlen(name);
    *tar = false;
    if (first && ends_in(name, length, first, strlen(first)))
        return strlen(first);
    // Each suffix after its length; those of four bytes give ".tar".
    static constexpr char suffixes[] = "\3.gz" "\3-gz" "\2.z" "\2-z" "\2_z" "\4.tgz" "\4.taz";
    for (const char *suffix = suffixes; *suffix; suffix += *suffix + 1) {
        const size_t n = static_cast<size_t>(*suffix);
        if (ends_in(name, length, suffix + 1, n)) {
            *tar = n == 4;
            return n;
        }
    }
    return 0;
}

char *gunzip_name_for(const char *name, bool report, const char *first)
{
    bool tar;
    if (const size_t suffix = gzip_suffix_length(name, &tar, first))
        return xasprintf("%.*s%s", static_cast<int>(strlen(name) - suffix), name, tar ? ".tar" : "");
    if (report)
        sv_error_msg("%s: unknown suffix - ignored", printable_name(name, 0));
    return nullptr;
}

char *gunzip_output_name(const char *name, const codec_job &job)
{
    const codec_options &options = job.options;
    char *output = gunzip_name_for(name, codec_refusal_shown(job.options), options.suffix);
    if (output && options.stored_name) {
        const char *slash = strrchr(name, '/');
        const char *base = slash ? slash + 1 : name;
        if (char *stored = stored_name_of_input(base)) {
            free(output);
            output = xasprintf("%.*s%s", static_cast<int>(base - name), name, stored);
            free(stored);
        }
    }
    return output;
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
    return run_codec_loop(operands, {options, gunzip_unpack, gunzip_output_name, codec_work::decompress, nullptr});
}

int run_gunzip(int, char **argv)
{
    // -d and the levels are accepted and change nothing.
    codec_command_line line = parse_codec_command_line(argv);
    if (line.mask & option_bit(codec_letters, 'l'))
        return run_gzip_list(argv + optind, line.options, true);
    // zcat is gunzip with -c always on.
    if (applet_name[1] == 'c')
        line.options.to_stdout = true;
    return run_decompression(argv + optind, line.options);
}
