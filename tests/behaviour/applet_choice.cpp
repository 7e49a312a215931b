// A build may leave applets out (STROVEK_APPLETS): the behaviour tests of an
// applet the executable under test does not have are skipped, not failed.
// Which applets the tests start is written here: a row names one test
// ("Suite.Test"), one suite ("Suite.") or every suite that begins so ("Tar").
#include <gtest/gtest.h>

#include "run_exe.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct test_needs {
    const char *test;
    std::vector<const char *> applets;
};

// The codec suites start all three codec names (gunzip's tests use gzip -d,
// gzip's use zcat and gunzip -l); a tar suite runs tar, and two tar -z
// creation tests need the built-in compressor (the others take the PATH's
// gzip just as well).
const test_needs needs[] = {
    {"Chown.", {"chown"}},
    {"ChownRace.", {"chown"}},
    {"CodecLongOptions.", {"gzip", "gunzip", "zcat"}},
    {"Gunzip.", {"gzip", "gunzip", "zcat"}},
    {"Gzip.", {"gzip", "gunzip", "zcat"}},
    {"GzipStoredName.", {"gzip", "gunzip", "zcat"}},
    {"Privileges.", {"tar"}},
    {"Tar", {"tar"}},
    {"TarGzip.CreationUsesTheBuiltInCompressor", {"gzip"}},
    {"TarGzip.CompressorThatCannotWrite", {"gzip"}},
};

// The applets of the executable under test, from its --list.
const std::set<std::string> &applets_of_executable()
{
    static const std::set<std::string> applets = [] {
        std::set<std::string> names;
        std::istringstream lines(run_strovek_as("strovek", {"--list"}).out);
        for (std::string line; std::getline(lines, line);)
            names.insert(line);
        return names;
    }();
    return applets;
}

bool test_matches(const testing::TestInfo &test, const std::string &row)
{
    std::string suite = test.test_suite_name();
    size_t dot = row.find('.');
    if (dot == std::string::npos)
        return suite.compare(0, row.size(), row) == 0;
    if (dot + 1 == row.size())
        return suite + "." == row;
    return suite + "." + test.name() == row;
}

class skip_missing_applets : public testing::EmptyTestEventListener {
    // A skip recorded here, before the test object runs, leaves its body unrun.
    void OnTestStart(const testing::TestInfo &test) override
    {
        for (const test_needs &row : needs) {
            if (!test_matches(test, row.test))
                continue;
            for (const char *applet : row.applets) {
                if (!applets_of_executable().count(applet))
                    GTEST_SKIP() << "the executable has no " << applet << " applet";
            }
        }
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new skip_missing_applets);
    return true;
}();

} // namespace
