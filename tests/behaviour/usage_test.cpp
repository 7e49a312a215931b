// "APPLET --help" and the usage exit of every applet in the table.
#include <gtest/gtest.h>

#include "applets.h"
#include "help_texts.h"
#include "run_exe.h"

#include <string.h>

namespace {

TEST(Usage, HelpOptionPrintsTheAppletsUsageOnStandardError)
{
    auto texts = help_texts_from_file();
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1) {
        std::string expected = expected_usage(sv_banner, name, texts[name]);
        struct row {
            const char *what;
            run_result result;
        } rows[] = {
            {"NAME --help", run_applet(name, {"--help"})},
            {"strovek --help NAME", run_applet("strovek", {"--help", name})},
            {"strovek /path/NAME --help", run_applet("strovek", {std::string("/bin/") + name, "--help"})},
        };
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(name) + ": " + r.what);
            EXPECT_EQ(r.result.status, 1);
            EXPECT_EQ(r.result.out, "");
            EXPECT_EQ(r.result.err, expected);
        }
        // With further arguments the option parser takes --help as a long
        // option of its own: the same usage, wherever it stands.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--help", "x"}, {"-", "--he"}}) {
            run_result r = run_applet(name, args);
            EXPECT_EQ(r.status, 1) << name << " " << args[0];
            EXPECT_EQ(r.out, "") << name;
            EXPECT_EQ(r.err, expected) << name << " " << args[0];
        }
    }
}

// "--version" for every applet, wherever it stands, and for the executable
// itself: one line on standard output, status 0, before anything is done.
TEST(Usage, VersionOptionPrintsOneLine)
{
    ASSERT_GT(strlen(sv_version), 0u);
    ASSERT_EQ(strchr(sv_version, '\n'), nullptr);
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--version"}, {"--vers", "missing-file"}, {"-", "--version"}}) {
            run_result r = run_applet(name, args);
            SCOPED_TRACE(std::string(name) + " " + args[0]);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, std::string(name) + " (strovek) " + sv_version + "\n");
            EXPECT_EQ(r.err, "");
        }
    }
    run_result r = run_applet("strovek", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("strovek (strovek) ") + sv_version + "\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
