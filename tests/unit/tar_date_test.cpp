// The dates of tar's --mtime.
#include <gtest/gtest.h>

#include "tar_options.h"

namespace {

TEST(TarDate, Forms)
{
    // A date without a zone expects the same seconds as one with "Z". An offset is taken off the
    // local time to get there: +0130 gives 1577934245 - 5400 = 1577928845, and -01:30 adds the
    // same 5400. One-digit months, days and hours are accepted.
    const struct {
        const char *text;
        bool valid;
        int64_t seconds;
    } rows[] = {
        {"@0", true, 0},
        {"@1234567890", true, 1234567890},
        {"@-5", true, -5},
        {"@12.75", true, 12}, // whole seconds
        {"1970-01-01", true, 0},
        {"2020-01-02", true, 1577923200},
        {"2020-1-2", true, 1577923200},
        {"2020-01-02 03:04", true, 1577934240},
        {"2020-01-02 3:04:05", true, 1577934245},
        {"2020-01-02T03:04:05", true, 1577934245},
        {"2020-01-02 03:04:05Z", true, 1577934245},
        {"2020-01-02 03:04:05 UTC", true, 1577934245},
        {"2020-01-02 03:04:05 +0130", true, 1577928845},
        {"2020-01-02 03:04:05 -01:30", true, 1577939645},
        {"1969-12-31 23:59:59", true, -1},
        {"2000-02-29", true, 951782400},
        {"", false, 0},
        {"@", false, 0},
        {"@1x", false, 0},
        {"yesterday", false, 0},
        {"2020-13-01", false, 0},
        {"2020-01-32", false, 0},
        {"2020-01-02 24:00", false, 0},
        {"2020-01-02 03:60", false, 0},
        {"2020-01-02 03", false, 0},
        {"2020-01-02 03:04:05 +2400", false, 0},
        {"2020-01-02 03:04:05 EST", false, 0},
        {"2020/01/02", false, 0},
        {"./no-such-file-here", false, 0},
    };
    for (const auto &row : rows) {
        // No row expects this start value, so a valid row has to store its result.
        int64_t seconds = -12345;
        EXPECT_EQ(parse_tar_date(row.text, &seconds), row.valid) << row.text;
        // Validity comes from the return value, since -1 is a proper time, one second before 1970.
        // What is stored after a failure is left open.
        if (row.valid) {
            EXPECT_EQ(seconds, row.seconds) << row.text;
        }
    }
}

} // namespace
