// tar --warning=KEYWORD against Debian's tar: the warnings each keyword
// silences or brings back, in command-line order.
#include <gtest/gtest.h>

#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Runs each command line twice, first with Debian's tar and then with the applet, in a fresh
// directory holding the same archives, and compares status and the whole of standard error with
// the row. An empty expectation therefore proves silence, not just the absence of one warning.
TEST(TarWarning, KeywordsSilenceWhatTheyName)
{
    // The archive is cut to 1536 bytes, three 512-byte blocks: header, the data of "a", then a
    // single zero block, hence the 3.
    const std::string lone = "tar: A lone zero block at 3\n";
    struct row {
        strings args;
        std::string err_ours;
        // Compared as it stands, with no fallback to err_ours, so a row fills in both even when
        // they are equal.
        std::string err_debian; // where it differs from ours
        int status = 0;         // ours; Debian's is 2 where we fail
    };
    const row rows[] = {
        {{"-tf", "lone.tar"}, lone, lone},
        {{"--warning=no-alone-zero-block", "-tf", "lone.tar"}, "", ""},
        {{"--warning", "none", "-tf", "lone.tar"}, "", ""},
        {{"--warning=no-all", "-tf", "lone.tar"}, "", ""},
        {{"--warning=none", "--warning=alone-zero-block", "-tf", "lone.tar"}, lone, lone},
        {{"--warning=no-timestamp", "--warning=no-unknown-keyword", "-tf", "lone.tar"}, lone, lone},
        {{"-cf", "x.tar", "."}, "tar: ./x.tar: file is the archive; skipping\n",
         "tar: ./x.tar: file is the archive; not dumped\n"},
        {{"--warning=no-ignore-archive", "-cf", "x.tar", "."}, "", ""},
        {{"--warning=no-file-ignored", "-cf", "x.tar", "."}, "tar: ./x.tar: file is the archive; skipping\n",
         "tar: ./x.tar: file is the archive; not dumped\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0]);
        for (int ours = 0; ours < 2; ours++) {
            // Made anew for each run, so an x.tar written by one tar is not there for the other.
            temp_dir dir;
            ASSERT_EQ(run_shell("echo a > a && tar -cf a.tar a && head -c 1536 a.tar > lone.tar && : > x.tar",
                                {.cwd = dir.path()}).status, 0);
            strings argv = {"tar"};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            run_result result =
                ours ? run_applet("tar", r.args, {.cwd = dir.path()}) : run_program(argv, {.cwd = dir.path()});
            EXPECT_EQ(result.status, r.status);
            EXPECT_EQ(result.err, ours ? r.err_ours : r.err_debian);
        }
    }
    // An unknown keyword ends the run before anything is read.
    run_result bad = run_applet("tar", {"--warning=no-such-thing", "-tf", "/nonexistent"});
    EXPECT_EQ(bad.status, 1);
    // The exact match also shows that no complaint about /nonexistent follows.
    EXPECT_EQ(bad.err, "tar: invalid argument 'no-such-thing' for '--warning'\n");
}

} // namespace
