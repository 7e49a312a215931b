// The multi-call form of the executable: help, list and unknown names.
#include <gtest/gtest.h>

#include "applets.h"
#include "run_exe.h"

#include <fstream>
#include <regex>
#include <set>
#include <string.h>

namespace {

// Runs the executable under its multi-call name, under other program names and with unknown applet
// names, and compares exit status, standard output and standard error with exact text. The
// expected lists and help come from walking applet_name_list and from the program's own banner and
// help text, so they follow whichever applets the build holds. The last test sets that list
// against the table in the source tree to find the applets a build lacks.
std::string expected_applet_names()
{
    std::string names;
    // The names lie back to back, each with its own terminator, and an empty name ends the list.
    // From "tar" the step is 3 + 1 = 4 bytes, which lands on the next name.
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1)
        names += std::string(name) + "\n";
    return names;
}

std::string expected_help()
{
    std::string list;
    // Only the first name gets the tab and later ones get a comma, so "tar" and "zcat" give
    // "\ttar, zcat" on a single line.
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1)
        list += (list.empty() ? "\t" : ", ") + std::string(name);
    return std::string(sv_banner) + multicall_help_text +
           list + "\n\n";
}

TEST(Multicall, HelpGoesToStandardOutput)
{
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        // A program name that merely starts with the multi-call name must get the same help, not
        // "applet not found".
        for (const char *name : {"strovek", "strovek-x"}) {
            run_result r = run_applet(name, args);
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(r.out, expected_help()) << name;
            EXPECT_EQ(r.err, "") << name;
        }
    }
}

TEST(Multicall, BannerHasVersionAndStamp)
{
    std::string banner = sv_banner;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(banner.rfind("Strovek v", 0), 0u);
    EXPECT_NE(banner.find(" ("), std::string::npos);
    EXPECT_EQ(banner.back(), ')');
}

TEST(Multicall, ListVariantsPrintOneNamePerLine)
{
    // All three spellings must print the same bare names.
    for (const char *option : {"--list", "--list-full", "--listx"}) {
        run_result r = run_applet("strovek", {option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, expected_applet_names()) << option;
        EXPECT_EQ(r.err, "") << option;
    }
    // The multi-call name may be repeated.
    run_result r = run_applet("strovek", {"strovek", "--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_applet_names());
}

// Help and the list are the output asked for: when it cannot be written the
// run fails, and says so on the standard error it started with.
TEST(Multicall, HelpAndListOnAFullDeviceFail)
{
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--help"},
                      std::vector<std::string>{"--list"}}) {
        // Every write to /dev/full fails with ENOSPC, which gives the "No space left on device"
        // text expected below.
        run_result r = run_applet("strovek", args, {.stdout_path = "/dev/full"});
        std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, "strovek: write error: No space left on device\n") << shown;
    }
}

TEST(Multicall, UnknownNames)
{
    struct row {
        const char *what;
        std::string argv0;
        std::vector<std::string> args;
        std::string err;
    };
    // The message carries the name after its directories and a leading dash are dropped: both
    // "/some/where/nosuch" and "/usr/bin/nosuch" are reported as "nosuch".
    const row rows[] = {
        {"unknown first argument", "strovek", {"nosuch"}, "nosuch: applet not found\n"},
        {"empty first argument", "strovek", {""}, ": applet not found\n"},
        {"unknown after --help", "strovek", {"--help", "nosuch"}, "nosuch: applet not found\n"},
        {"path as applet name", "strovek", {"/usr/bin/nosuch", "-x"}, "nosuch: applet not found\n"},
        {"program name that is no applet", "frobnicate", {}, "frobnicate: applet not found\n"},
        {"login-style dash", "-frobnicate", {}, "frobnicate: applet not found\n"},
        {"path to program name", "/some/where/nosuch", {"a"}, "nosuch: applet not found\n"},
    };
    for (const row &r : rows) {
        run_result result = run_strovek_as(r.argv0, r.args);
        EXPECT_EQ(result.status, 1) << r.what;
        EXPECT_EQ(result.err, r.err) << r.what;
        EXPECT_EQ(result.out, "") << r.what;
    }
}

// A build made with STROVEK_APPLETS knows nothing of the applets it left
// out: no link, no multi-call name, no help text.
TEST(Multicall, AppletsLeftOutOfTheBuildAreNotFound)
{
    std::set<std::string> built;
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1)
        built.insert(name);
    std::vector<std::string> left_out;
    std::ifstream table(STROVEK_SOURCE_DIR "/frontend/applets.def");
    // regex_match must cover the whole line, hence the trailing ".*"; the one group captures the
    // name up to the first comma.
    const std::regex applet_line("^APPLET\\(([a-z0-9_]+),.*");
    for (std::string line; std::getline(table, line);) {
        std::smatch m;
        if (std::regex_match(line, m, applet_line) && !built.count(m[1]))
            left_out.push_back(m[1]);
    }
    ASSERT_FALSE(built.empty());
    if (left_out.empty())
        GTEST_SKIP() << "this build has every applet";
    for (const std::string &name : left_out) {
        for (const std::vector<std::string> &argv :
             {std::vector<std::string>{name}, {"strovek", name}, {"strovek", "--help", name}}) {
            SCOPED_TRACE(argv.size() == 1 ? name : argv[1] + " " + argv.back());
            // The first element becomes the program name and the rest its arguments, so the
            // one-element form runs with none.
            run_result r = run_strovek_as(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, name + ": applet not found\n");
        }
    }
}

} // namespace
