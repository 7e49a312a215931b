/* The callbacks that gzip and gunzip/zcat give the compression file loop. */
#pragma once

#include "codec_loop.h"
#include "gzip_reader.h"

/* FILE.gz gives a new FILE, FILE.tgz a new FILE.tar; any other name is
 * refused. */
char *gunzip_output_name(const char *name, const char *extension);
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
/* NAME gives a new NAME.EXTENSION. */
char *gzip_output_name(const char *name, const char *extension);
/* The long option names of gzip, gunzip and zcat, for opt_long_options;
 * each applet knows those whose letters it has. */
extern const char codec_long_options[];
