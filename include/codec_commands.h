/* The callbacks that gzip and gunzip/zcat give the compression file loop. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec_loop.h"
#include "gzip_reader.h"

/* The length of the gzip suffix that name ends in, as GNU gzip knows them
 * (first, a suffix given with -S, when not null; then ".gz", "-gz", ".z",
 * "-z", "_z", and ".tgz" and ".taz", for which *tar becomes true), compared
 * without case; 0 for none. */
size_t gzip_suffix_length(const char *name, bool *tar, const char *first = nullptr);
/* The name gunzip gives the output of name, in new memory: the suffix cut
 * off (".tgz" and ".taz" become ".tar"); null without a known suffix, after
 * "unknown suffix - ignored" when report is set. */
char *gunzip_name_for(const char *name, bool report, const char *suffix = nullptr);
/* gunzip_name_for as the loop's output-name step, which reports as
 * codec_refusal_shown says; with -N, the
 * name stored in the member's header (see stored_name_of_input)
 * when it is a usable file name. */
char *gunzip_output_name(const char *name, const codec_job &job);
/* The last component of the name that the gzip header on descriptor 0 (a
 * regular file at its start, where it is left) stores, in new memory; null
 * when there is none, or when it is empty, "." or "..", or input_base. */
char *stored_name_of_input(const char *input_base);
/* Checks the gzip signature on descriptor 0 and decodes the whole stream onto
 * descriptor 1 (with -f and no file of its own, see gunzip_stream). */
int gunzip_unpack(source_info *info, const codec_job &job);
/* gunzip over the operands with the options given: also gzip -d and -t. */
int run_decompression(char **operands, const codec_options &options);
/* The same; with pass_through, input without the signature and the bytes
 * after the last member are copied unchanged instead. */
int gunzip_stream(source_info *info, bool pass_through);
/* gzip -l and gunzip -l over the operands: one line per gzip file, a header
 * line first (with_header) and a totals line for several operands. Of the
 * options only -f (a terminal may be read), -r, -S and -v (the method, CRC
 * and time columns) count. */
int run_gzip_list(char **operands, const codec_options &options, bool with_header);
/* NAME gives a new NAME.EXTENSION; without -f a name with a gzip suffix is
 * refused ("already has .gz suffix -- unchanged"). */
char *gzip_output_name(const char *name, const codec_job &job);
/* The option letters of gzip, gunzip and zcat (-d is gzip's alone; the
 * others ignore it), and their command line: the options as a record, and
 * the mask for the letters the loop does not obey. --help and -h show the
 * usage; an unusable -S is refused with one line before it. */
inline constexpr char codec_letters[] = "cfvdtnklhq123456789rNS:";
struct codec_command_line {
    codec_options options;
    uint32_t mask;
};
codec_command_line parse_codec_command_line(char **argv);
