// tar --totals: GNU's line of the bytes written or read, in binary units rounded up,
// and the speed of the run.
#include "format.h"
#include "tar_create.h"

#include <stdio.h>
#include <time.h>

namespace {

int64_t started_ns;

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A count in the largest binary unit it reaches, rounded up: one decimal
// under 10 ("2.0MiB"), whole numbers above ("980KiB"), as GNU prints it.
void format_binary_size(char *buffer, size_t size, uint64_t count)
{
    static constexpr char units[] = "BKMGTPE";
    unsigned unit = 0;
    while (unit + 1 < sizeof units - 1 && count >> (10 * unit) >= 1024)
        unit++;
    unsigned shift = 10 * unit;
    uint64_t whole = count >> shift, rest = count - (whole << shift);
    // Tenths rounded up; rest is under 2^60, so ten times it fits.
    uint64_t tenths = whole * 10 + ((rest * 10 + (uint64_t{1} << shift) - 1) >> shift);
    uint64_t rounded = whole + (rest ? 1 : 0);
    if (unit && rounded >= 1024 && unit + 2 < sizeof units) {
        // 1023.x rounds up into the next unit.
        unit++;
        tenths = 10;
    }
    const char *suffix = unit ? "iB" : "";
    if (unit && tenths < 100)
        sv_format(buffer, size, "%u.%u%c%s", unsigned(tenths / 10), unsigned(tenths % 10), units[unit], suffix);
    else
        sv_format(buffer, size, "%llu%c%s", static_cast<unsigned long long>(rounded), units[unit], suffix);
}

} // namespace

void tar_totals_begin()
{
    started_ns = now_ns();
}

void tar_totals_report(const char *verb, uint64_t bytes)
{
    int64_t elapsed_us = (now_ns() - started_ns) / 1000;
    uint64_t us = elapsed_us > 0 ? static_cast<uint64_t>(elapsed_us) : 1;
    uint64_t per_second = bytes / us * 1000000 + bytes % us * 1000000 / us;
    char amount[24], speed[24];
    format_binary_size(amount, sizeof amount, bytes);
    format_binary_size(speed, sizeof speed, per_second);
    sv_fprintf(stderr, "Total bytes %s: %llu (%s, %s/s)\n", verb, static_cast<unsigned long long>(bytes), amount,
               speed);
}
