// Benchmark driver: decodes a gzip file (or standard input) with the gzip
// member reader, to standard output or to /dev/null, and reports the time.
#include "gzip_reader.h"
#include "bench_report.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 3 || (argc > 1 && strcmp(argv[1], "--help") == 0)) {
        fprintf(stderr, "usage: gunzip_bench [FILE.gz|-] [OUTPUT]\n"
                        "decodes FILE.gz to OUTPUT (default /dev/null) and prints the time and peak RSS\n");
        return 2;
    }
    int in = 0;
    if (argc > 1 && strcmp(argv[1], "-") != 0)
        in = xopen_mode(argv[1], O_RDONLY, 0);
    int out = xopen_mode(argc > 2 ? argv[2] : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);

    unsigned char magic[2];
    if (full_read(in, magic, 2) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
        fprintf(stderr, "gunzip_bench: not a gzip stream\n");
        return 1;
    }
    timespec start = bench_start();
    int result = unpack_gz_stream_with_info(in, out, nullptr);
    return report_run(start, result);
}
