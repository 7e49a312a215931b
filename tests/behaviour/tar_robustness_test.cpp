// tar when the file system or the output misbehaves: loops under -h, files
// that change while they are read, full output devices, terminals.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Two links back to ancestors: without a check each one doubles the walk at
// every level until the path is too long.
TEST(TarRobustness, FollowedLinkLoopsAreReportedNotEntered)
{
    temp_dir dir;
    ASSERT_EQ(run_shell("mkdir -p top/d/e && echo data > top/d/e/f && ln -s .. top/d/e/up && ln -s ../.. top/d/e/back",
                        {.cwd = dir.path()})
                  .status,
              0);
    run_result r = run_applet("tar", {"-chf", "a.tar", "top"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines("tar: top/d/e/up: file system loop detected\n"
                                                "tar: top/d/e/back: file system loop detected\n"
                                                "tar: error exit delayed from previous errors\n"));
    run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(sorted_lines(listed.out), sorted_lines("top/\ntop/d/\ntop/d/e/\ntop/d/e/f\n"));

    // A link to a directory beside the walk is no loop: it is stored through.
    ASSERT_EQ(run_shell("mkdir -p side/s && ln -s ../../side top/d/sideways", {.cwd = dir.path()}).status, 0);
    ASSERT_EQ(run_shell("rm top/d/e/up top/d/e/back", {.cwd = dir.path()}).status, 0);
    run_result beside = run_applet("tar", {"-chf", "b.tar", "top"}, {.cwd = dir.path()});
    EXPECT_EQ(beside.status, 0) << beside.err;
    run_result listed_beside = run_program({"tar", "-tf", dir / "b.tar"});
    EXPECT_EQ(sorted_lines(listed_beside.out),
              sorted_lines("top/\ntop/d/\ntop/d/e/\ntop/d/e/f\ntop/d/sideways/\ntop/d/sideways/s/\n"));
}

// Listings, verbose extraction and member data on a device that takes
// nothing: the lost output fails the run.
TEST(TarRobustness, OutputThatCannotBeWrittenFailsTheRun)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/small", "small\n");
    write_file(dir / "d/big", sample_data(200000));
    ASSERT_EQ(run_program({"tar", "-cf", dir / "a.tar", "-C", dir.path(), "d"}).status, 0);
    for (const char *args : {"-tf", "-tvf", "-xvf", "-xOf"}) {
        ASSERT_EQ(run_shell("rm -rf x && mkdir x", {.cwd = dir.path()}).status, 0);
        run_result r = run_applet("tar", {args, "../a.tar"}, {.cwd = dir / "x", .stdout_path = "/dev/full"});
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "tar: write error: No space left on device\n") << args;
    }
}

} // namespace
