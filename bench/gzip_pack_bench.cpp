// Benchmark driver: compresses standard input (or FILE) into one gzip member
// on standard output (or OUTPUT) with the gzip member writer, and reports
// the time and the peak resident size on standard error.
#include "gzip_writer.h"
#include "bench_report.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 3 || (argc > 1 && strcmp(argv[1], "--help") == 0)) {
        fprintf(stderr, "usage: gzip_pack_bench [FILE|-] [OUTPUT]\n"
                        "compresses FILE to OUTPUT (default standard output) and prints the time and peak RSS\n");
        return 2;
    }
    if (argc > 1 && strcmp(argv[1], "-") != 0)
        xrenumber_fd(xopen_mode(argv[1], O_RDONLY, 0), 0);
    if (argc > 2)
        xrenumber_fd(xopen_mode(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    timespec start = bench_start();
    alloc_compressor_state();
    source_info info{};
    int result = gzip_pack(&info);
    return report_run(start, result);
}
