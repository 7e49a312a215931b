// Timing for the benchmark drivers: the scripts read the line that
// report_run prints on standard error.
#pragma once

#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

inline timespec bench_start()
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    return start;
}

// Prints the seconds since start, the peak resident memory and the result;
// the driver's exit status.
inline int report_run(const timespec &start, int result)
{
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    fprintf(stderr, "seconds %.3f peak_rss_kb %ld result %d\n",
            (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, usage.ru_maxrss, result);
    return result < 0 ? 1 : 0;
}
