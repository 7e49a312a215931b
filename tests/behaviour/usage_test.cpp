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
        // With a further argument the option parser rejects the long option:
        // its complaint, then the same usage.
        run_result r = run_applet(name, {"--help", "x"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        ASSERT_GT(r.err.size(), expected.size()) << name;
        EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected) << name;
    }
}

} // namespace
