// gzip -l and gunzip -l: the compression file loop in test mode, with a
// listing line for every gzip file it has decoded and verified.
//
// The numbers are those GNU gzip prints: the compressed size is the whole
// input, the uncompressed size the last member's (as decoded, so beyond 4 GiB
// too, where its ISIZE wraps), and the ratio
// compares the uncompressed size with the compressed one less the header and
// trailer bytes, counted for a file of one member only. The totals line
// takes off the header and trailer of the last operand opened alone (0 when
// it failed), as GNU's does. A file with zero padding after its last member
// is listed (GNU lists nothing for it), its padding counted as compressed.
#include "codec_commands.h"
#include "codec_loop.h"
#include "format.h"
#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// CRC32 and ISIZE after the deflate data (RFC 1952 section 2.3.1).
constexpr unsigned GZIP_TRAILER_BYTES = 8;

struct listing {
    int fd;                       // the process's standard output (descriptor 1 is /dev/null)
    bool with_header;
    bool verbose;                 // -v: method, CRC, date and time columns first
    bool header_shown;
    uint64_t compressed, uncompressed;
    uint64_t last_overhead;       // header and trailer bytes of the last operand
};

// The columns of -v before the sizes: method, the last member's CRC, and the
// gzip file's own modification time as month, day, hours and minutes, in
// UTC ("defla 0b598800 Sep  9 01:46 ").
void format_verbose_columns(char (&columns)[40], uint32_t crc, int64_t seconds)
{
    static constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int64_t days = seconds / 86400, of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        days--;
    }
    // Days since 1970-01-01 to a civil date, months counted from March (so
    // that a leap day ends the year) in 400-year eras of 146097 days; the
    // days of any time since the year 0 fit 32 bits, and earlier ones give
    // some date.
    const uint32_t shifted = static_cast<uint32_t>(days + 719468);
    const uint32_t day_of_era = shifted % 146097;
    const uint32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const uint32_t month_from_march = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const unsigned month = month_from_march < 10 ? month_from_march + 2 : month_from_march - 10;
    const unsigned minutes = static_cast<unsigned>(of_day) / 60;
    sv_format(columns, sizeof columns, "defla %08x %.3s%3u %02u:%02u ", crc, months + 3 * month, day, minutes / 60,
              minutes % 60);
}

void print_row(listing &list, uint64_t compressed, uint64_t uncompressed, uint64_t overhead, const char *name,
               const char *columns)
{
    const char *header = list.header_shown || !list.with_header
                             ? ""
                             : list.verbose ? "method  crc     date  time           compressed        uncompressed  ratio "
                                              "uncompressed_name\n"
                                            : "         compressed        uncompressed  ratio uncompressed_name\n";
    list.header_shown = true;
    // Space saved against the deflate data, in per cent of the uncompressed size.
    char ratio[32];
    percent_text(ratio, static_cast<int64_t>(uncompressed - (compressed - overhead)), uncompressed);
    // The name as every listing shows names: control bytes escaped.
    char *line = xasprintf("%s%s%19llu %19llu %5s%% %s\n", header, columns, static_cast<unsigned long long>(compressed),
                           static_cast<unsigned long long>(uncompressed), ratio, printable_name(name, 0));
    xwrite(list.fd, line, strlen(line));
    free(line);
}

int list_unpack(source_info *info, const codec_job &job)
{
    listing &list = *static_cast<listing *>(job.unpack_state);
    list.last_overhead = 0;
    int result = gunzip_stream(info, false);
    if (result < 0)
        return result;
    uint64_t overhead = info->members == 1 ? info->first_header_bytes + GZIP_TRAILER_BYTES : 0;
    list.last_overhead = overhead;
    list.compressed += info->input_bytes;
    list.uncompressed += info->last_size;
    // The name gunzip would give the output; standard input is "stdout".
    char *output = info->name ? gunzip_name_for(info->name, false, job.options.suffix) : nullptr;
    char columns[40] = "";
    struct stat st;
    if (list.verbose && fstat(0, &st) == 0)
        format_verbose_columns(columns, info->last_crc, st.st_mtime);
    print_row(list, info->input_bytes, info->last_size, overhead, output ? output : info->name ? info->name : "stdout",
              columns);
    free(output);
    return result;
}

} // namespace

int run_gzip_list(char **operands, const codec_options &options, bool with_header)
{
    listing list{};
    list.fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (list.fd < 0)
        sv_simple_perror_msg_and_die("fcntl");
    list.with_header = with_header;
    list.verbose = options.verbose;
    // Decoded to /dev/null; -f still allows a terminal on standard input.
    codec_options listing_options{};
    listing_options.test = true;
    listing_options.force = options.force;
    // A tree of -r; with -v, the names passed over in it are shown.
    listing_options.recursive = options.recursive;
    listing_options.verbose = options.verbose;
    listing_options.suffix = options.suffix;
    int status = run_codec_loop(operands, {listing_options, list_unpack, gunzip_output_name, codec_work::list, &list});
    // As GNU's: no totals when there is nothing uncompressed to compare with.
    if (list.header_shown && list.with_header && operands[0] && operands[1] && list.uncompressed != 0)
        print_row(list, list.compressed, list.uncompressed, list.last_overhead, "(totals)",
                  list.verbose ? "                            " : "");
    return status;
}
