// A tar command line that is wrong as a whole: one line saying what is
// wrong, then the usage, status 1.
#include <gtest/gtest.h>

#include "run_exe.h"

#include <string>
#include <vector>

namespace {

TEST(TarUsageError, SaysWhatIsWrongBeforeTheUsage)
{
    const std::string none = "tar: need one of -c, -t or -x\n";
    const std::string several = "tar: you may not specify more than one of -c, -r, -t and -x\n";
    struct row {
        std::vector<std::string> args;
        std::string first_line;
    };
    const row rows[] = {
        {{}, none},
        {{"-f", "a.tar"}, none},
        {{"--zstd", "-v"}, none},
        {{"-ct"}, several},
        {{"--append", "--extract"}, several},
        {{"tx"}, several},
    };
    for (const row &r : rows) {
        run_result result = run_applet("tar", r.args, {.no_stdin = true});
        SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.substr(0, r.first_line.size()), r.first_line);
        EXPECT_NE(result.err.find("\nUsage: tar "), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
