// The times of tar -tv in the time zones TZ can name, against Python's
// reading of the same TZ (the C library's localtime).
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

// An archive of one member per time, named by its index, and the local
// times Python gives for them under TZ (or with TZ unset).
const char *const archive_script = R"PY(
import sys, tarfile, io
times = [int(t) for t in sys.argv[2:]]
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as archive:
    for i, t in enumerate(times):
        info = tarfile.TarInfo('m%03d' % i)
        info.mtime = t
        archive.addfile(info, io.BytesIO(b''))
)PY";

const char *const local_times_script = R"PY(
import sys, time
for t in sys.argv[1:]:
    print(time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(int(t))))
)PY";

std::vector<std::string> times_of(int64_t from, int64_t to, int64_t step)
{
    std::vector<std::string> times;
    for (int64_t t = from; t < to; t += step)
        times.push_back(std::to_string(t));
    return times;
}

// Date and time of each listing line, in member order.
std::string listed_times(const std::string &listing)
{
    std::istringstream lines(listing);
    std::string out;
    for (std::string mode, ids, size, date, time, name; lines >> mode >> ids >> size >> date >> time >> name;)
        out += date + " " + time + "\n";
    return out;
}

TEST(TarListingTime, AsTheCLibraryInEveryKindOfZone)
{
    temp_dir dir;
    // 1970 to 2100, every 11 days and 5 hours, so that each year's changes
    // of summer time fall between some of them; and 1901 to 1970 for the
    // zone files (whose history the C library reads as we do).
    std::vector<std::string> modern = times_of(0, 4102444800LL, 11 * 86400 + 5 * 3600 + 7);
    std::vector<std::string> old = times_of(-2147483648LL, 0, 97 * 86400 + 3);
    for (const auto &[name, times] : {std::pair{"modern.tar", &modern}, std::pair{"old.tar", &old}}) {
        std::vector<std::string> argv = {"python3", "-c", archive_script, dir / name};
        argv.insert(argv.end(), times->begin(), times->end());
        ASSERT_EQ(run_program(argv).status, 0);
    }
    const struct {
        const char *tz;                 // nullptr: TZ unset
        bool zone_file;
    } rows[] = {
        {nullptr, true},
        {"UTC", false},
        {"", false},
        {"EST5", false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", false},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", false},
        {"<+0330>-3:30", false},
        {"Europe/Berlin", true},
        {":America/New_York", true},
        {"/usr/share/zoneinfo/Australia/Lord_Howe", true},
        {"Asia/Kolkata", true},
        {"Japan", true},
        {"Nonexistent/Zone", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tz ? std::string("TZ=") + row.tz : "TZ unset");
        run_options options{.cwd = dir.path()};
        if (row.tz)
            options.env = {std::string("TZ=") + row.tz};
        else
            options.clear_env = true;
        for (const auto &[name, times] : {std::pair{"modern.tar", &modern}, std::pair{"old.tar", &old}}) {
            if (times == &old && !row.zone_file)
                continue;
            std::vector<std::string> argv = {"python3", "-c", local_times_script};
            argv.insert(argv.end(), times->begin(), times->end());
            run_result expected = run_program(argv, options);
            ASSERT_EQ(expected.status, 0) << expected.err;
            run_result listed = run_applet("tar", {"-tvf", name}, options);
            ASSERT_EQ(listed.status, 0) << listed.err;
            EXPECT_EQ(listed_times(listed.out), expected.out) << name;
        }
    }
}

} // namespace
