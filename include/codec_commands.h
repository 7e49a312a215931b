/* The callbacks that gzip and gunzip/zcat give the compression file loop. */
#pragma once

#include <stddef.h>

#include "codec_loop.h"
#include "gzip_reader.h"

/* The length of the gzip suffix that name ends in, as GNU gzip knows them
 * (".gz", "-gz", ".z", "-z", "_z", and ".tgz" and ".taz", for which *tar
 * becomes true), compared without case; 0 for none. */
size_t gzip_suffix_length(const char *name, bool *tar);
/* The name gunzip gives the output of name, in new memory: the suffix cut
 * off (".tgz" and ".taz" become ".tar"); null without a known suffix, after
 * "unknown suffix - ignored" when report is set. */
char *gunzip_name_for(const char *name, bool report);
/* gunzip_name_for as the loop's output-name step, which reports. */
char *gunzip_output_name(const char *name, const codec_job &job);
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
 * options only -f counts (a terminal may be read). */
int run_gzip_list(char **operands, const codec_options &options, bool with_header);
/* NAME gives a new NAME.EXTENSION; without -f a name with a gzip suffix is
 * refused ("already has .gz suffix -- unchanged"). */
char *gzip_output_name(const char *name, const codec_job &job);
/* The long option names of gzip, gunzip and zcat, for opt_long_options;
 * each applet knows those whose letters it has. */
extern const char codec_long_options[];
