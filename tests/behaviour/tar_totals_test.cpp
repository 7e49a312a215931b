// tar --totals: GNU's line after create, append, list and extract. Debian's
// tar counts its record padding (10240-byte records), which ours neither
// writes nor reads past the end blocks: the byte counts differ, the form
// does not.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <regex>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

TEST(TarTotals, LineOfTheBytesWrittenOrRead)
{
    const std::regex line("Total bytes (written|read): ([0-9]+) \\(([0-9.]+[KMG]iB), [0-9.]+[KMGT]?i?B/s\\)\n");
    struct row {
        strings args;
        const char *verb;
        const char *bytes_ours, *amount_ours; // the archive's bytes, before compression
        const char *bytes_debian, *amount_debian;
    };
    const row rows[] = {
        {{"--totals", "-cf", "x.tar", "small"}, "written", "2048", "2.0KiB", "10240", "10KiB"},
        {{"-c", "--totals", "-f", "x.tar", "big"}, "written", "1001984", "979KiB", "1003520", "980KiB"},
        {{"--totals", "-czf", "x.tgz", "big"}, "written", "1001984", "979KiB", "1003520", "980KiB"},
        {{"--totals", "-rf", "x.tar", "small"}, "written", "2048", "2.0KiB", "10240", "10KiB"},
        // g.tar and g.tgz: Debian's archives of small, 10240 bytes before compression.
        {{"--totals", "-tf", "g.tar"}, "read", "2048", "2.0KiB", "10240", "10KiB"},
        {{"-xz", "--totals", "-f", "g.tgz"}, "read", "2048", "2.0KiB", "10240", "10KiB"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[1]);
        for (int ours = 0; ours < 2; ours++) {
            temp_dir dir;
            write_file(dir / "small", "small\n");
            write_file(dir / "big", sample_data(1000000, 5));
            ASSERT_EQ(run_shell("tar -cf g.tar small && tar -czf g.tgz small", {.cwd = dir.path()}).status, 0);
            strings argv = {"tar"};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            run_result result =
                ours ? run_applet("tar", r.args, {.cwd = dir.path()}) : run_program(argv, {.cwd = dir.path()});
            EXPECT_EQ(result.status, 0);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(result.err, m, line)) << result.err;
            EXPECT_EQ(m[1], r.verb);
            EXPECT_EQ(m[2], ours ? r.bytes_ours : r.bytes_debian);
            EXPECT_EQ(m[3], ours ? r.amount_ours : r.amount_debian);
            if (ours && r.args[2] == "x.tar") {
                EXPECT_EQ(std::to_string(read_file(dir / "x.tar").size()), r.bytes_ours);
            }
        }
    }
}

} // namespace
