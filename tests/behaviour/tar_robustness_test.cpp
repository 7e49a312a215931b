// tar when the file system or the output misbehaves: loops under -h, files
// that change while they are read, full output devices, terminals.
#include <gtest/gtest.h>

#include "files.h"
#include "lines.h"
#include "pseudo_terminal.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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

// An extracted file whose close fails (as on a file system that reports a
// failed write only there) ends the run: it is not taken as written.
TEST(TarRobustness, ExtractedFileWhoseCloseFailsEndsTheRun)
{
    if (!takes_preloaded_library())
        GTEST_SKIP() << "the executable under test cannot take a preloaded library";
    temp_dir dir;
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    write_file(dir / "d/small", "small\n");
    ASSERT_EQ(run_program({"tar", "-cf", dir / "a.tar", "-C", dir.path(), "d"}).status, 0);
    run_result r = run_applet("tar", {"-xf", "../a.tar"},
                              {.env = failing_close_env(std::string(real) + "/x/d/small"), .cwd = dir / "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tar: close failed: Input/output error\n");
}

// A file that changes size while tar reads it. tar writes to a pipe that is
// not read until the file's header has come through; it cannot be more than
// the pipe's capacity and its own buffer ahead then, far from the point where
// the file is cut or from its end, so the change always lands while the file
// is being read.
TEST(TarRobustness, FileChangingSizeWhileReadKeepsTheArchiveWellFormed)
{
    constexpr off_t file_size = 16 << 20;
    struct row {
        const char *what;
        off_t new_size;
        std::string warning;
    };
    const row rows[] = {
        {"shrinks", 8 << 20, "tar: f: file shrank by 8388608 bytes; padding with zeros\n"},
        {"grows", file_size + (1 << 20), "tar: f: file changed as we read it\n"},
    };
    for (const row &r : rows) {
        temp_dir dir;
        int fd = open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, file_size), 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        close(fd);
        write_file(dir / "after", "stored after\n");
        std::string archive;
        run_options options{.cwd = dir.path(), .no_stdin = true};
        options.stdout_reader = [&](int out) {
            int waiting = 0;
            for (;;) {
                if (ioctl(out, FIONREAD, &waiting) != 0)
                    return;
                if (waiting >= 512)
                    break;
                usleep(1000);
            }
            ASSERT_EQ(truncate((dir / "f").c_str(), r.new_size), 0);
            archive = read_all(out);
        };
        run_result created = run_applet("tar", {"-cf", "-", "f", "after"}, options);
        EXPECT_EQ(created.status, 1) << r.what;
        EXPECT_EQ(created.err, r.warning + "tar: error exit delayed from previous errors\n") << r.what;
        write_file(dir / "a.tar", archive);
        run_result listed = run_program({"tar", "-tvf", dir / "a.tar"});
        EXPECT_EQ(listed.status, 0) << r.what << ": " << listed.err;
        EXPECT_NE(listed.out.find(" 16777216 "), std::string::npos) << r.what << ": " << listed.out;
        run_result after = run_program({"tar", "-xOf", dir / "a.tar", "after"});
        EXPECT_EQ(after.out, "stored after\n") << r.what;
    }
}

// The archive is never written to a terminal; other output is.
TEST(TarRobustness, ArchiveIsNotWrittenToATerminal)
{
    temp_dir dir;
    write_file(dir / "f", "data\n");
    pseudo_terminal terminal;
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string on_terminal;
    };
    const row rows[] = {
        {{"-cf", "-", "f"}, 1, "tar: Refusing to write archive contents to terminal\n", ""},
        {{"-c", "f"}, 1, "tar: Refusing to write archive contents to terminal\n", ""},
        {{"-czf", "-", "f"}, 1, "tar: Refusing to write archive contents to terminal\n", ""},
        {{"-cvf", "a.tar", "f"}, 0, "", "f\r\n"},
    };
    for (const row &r : rows) {
        run_result result = run_applet("tar", r.args, {.cwd = dir.path(), .no_stdin = true, .stdout_path = terminal.path()});
        EXPECT_EQ(result.status, r.status) << r.args[0];
        EXPECT_EQ(result.err, r.err) << r.args[0];
        std::string shown = terminal.take_shown();
        EXPECT_EQ(shown, r.on_terminal) << r.args[0];
    }
}

} // namespace
