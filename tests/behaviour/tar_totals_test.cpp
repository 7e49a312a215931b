// tar --totals: GNU's line after create and append. Debian's tar counts its
// record padding (10240-byte records) where ours writes none: the byte
// counts differ, the form does not.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <regex>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

TEST(TarTotals, LineOfTheBytesWritten)
{
    const std::regex line("Total bytes written: ([0-9]+) \\(([0-9.]+[KMG]iB), [0-9.]+[KMGT]?i?B/s\\)\n");
    struct row {
        strings args;
        const char *bytes_ours, *amount_ours; // the archive's bytes, before compression
        const char *bytes_debian, *amount_debian;
    };
    const row rows[] = {
        {{"--totals", "-cf", "x.tar", "small"}, "2048", "2.0KiB", "10240", "10KiB"},
        {{"-c", "--totals", "-f", "x.tar", "big"}, "1001984", "979KiB", "1003520", "980KiB"},
        {{"--totals", "-czf", "x.tgz", "big"}, "1001984", "979KiB", "1003520", "980KiB"},
        {{"--totals", "-rf", "x.tar", "small"}, "2048", "2.0KiB", "10240", "10KiB"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[1]);
        for (int ours = 0; ours < 2; ours++) {
            temp_dir dir;
            write_file(dir / "small", "small\n");
            write_file(dir / "big", sample_data(1000000, 5));
            strings argv = {"tar"};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            run_result result =
                ours ? run_applet("tar", r.args, {.cwd = dir.path()}) : run_program(argv, {.cwd = dir.path()});
            EXPECT_EQ(result.status, 0);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(result.err, m, line)) << result.err;
            EXPECT_EQ(m[1], ours ? r.bytes_ours : r.bytes_debian);
            EXPECT_EQ(m[2], ours ? r.amount_ours : r.amount_debian);
            if (ours && r.args[2] == "x.tar") {
                EXPECT_EQ(std::to_string(read_file(dir / "x.tar").size()), r.bytes_ours);
            }
        }
    }
}

} // namespace
