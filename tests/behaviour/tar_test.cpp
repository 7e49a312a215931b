// The tar applet: options, listing, extraction, creation and its failures.
#include <gtest/gtest.h>

#include "applets.h"
#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A small tree "d" with a file, a subdirectory, a link and a hard link,
// archived by Debian's tar as a.tar in dir.
void make_small_archive(const temp_dir &dir)
{
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d/sub").c_str(), 0755), 0);
    write_file(dir / "d/a.txt", "alpha\n");
    write_file(dir / "d/sub/b.c", "int b;\n");
    write_file(dir / "d/sub/c.o", "object");
    ASSERT_EQ(symlink("a.txt", (dir / "d/link").c_str()), 0);
    run_result r = run_program({"tar", "--format=gnu", "--sort=name", "--owner=0", "--group=0", "--mtime=@1234567890",
                                "-cf", dir / "a.tar", "d"},
                               {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Tar, ListingLevels)
{
    temp_dir dir;
    make_small_archive(dir);
    const std::string names = "d/\nd/a.txt\nd/link\nd/sub/\nd/sub/b.c\nd/sub/c.o\n";
    for (auto args : {std::vector<std::string>{"-tf", "a.tar"}, std::vector<std::string>{"tf", "a.tar"},
                      std::vector<std::string>{"-t", "-f", "a.tar"}}) {
        run_result r = run_applet("tar", args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, names) << args[0];
    }

    // Long lines: mode, numeric ids, size in 9 columns, local time, name, link target.
    run_result verbose = run_applet("tar", {"-tvf", "a.tar"}, {.env = {"TZ=UTC"}, .cwd = dir.path()});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out,
              "drwxr-xr-x 0/0         0 2009-02-13 23:31:30 d/\n"
              "-rw-r--r-- 0/0         6 2009-02-13 23:31:30 d/a.txt\n"
              "lrwxrwxrwx 0/0         0 2009-02-13 23:31:30 d/link -> a.txt\n"
              "drwxr-xr-x 0/0         0 2009-02-13 23:31:30 d/sub/\n"
              "-rw-r--r-- 0/0         7 2009-02-13 23:31:30 d/sub/b.c\n"
              "-rw-r--r-- 0/0         6 2009-02-13 23:31:30 d/sub/c.o\n");
    // The time zone comes from the environment.
    run_result shifted = run_applet("tar", {"-tvf", "a.tar", "d/a.txt"}, {.env = {"TZ=EST5"}, .cwd = dir.path()});
    EXPECT_EQ(shifted.out, "-rw-r--r-- 0/0         6 2009-02-13 18:31:30 d/a.txt\n");
}

TEST(Tar, ExtractionAndVerboseExtraction)
{
    temp_dir dir;
    make_small_archive(dir);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    run_result r = run_applet("tar", {"-xvf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d/\nd/a.txt\nd/link\nd/sub/\nd/sub/b.c\nd/sub/c.o\n");
    tree_options shape{.owners = false, .times = false};
    EXPECT_EQ(describe_tree(dir / "x/d", shape), describe_tree(dir / "d", shape));
    EXPECT_EQ(read_file(dir / "x/d/sub/b.c"), "int b;\n");

    // -C: the archive name is taken from the starting directory.
    ASSERT_EQ(mkdir((dir / "y").c_str(), 0755), 0);
    run_result into = run_applet("tar", {"-C", "y", "-xvvf", "a.tar", "d/a.txt"}, {.env = {"TZ=UTC"}, .cwd = dir.path()});
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(into.out, "-rw-r--r-- 0/0         6 2009-02-13 23:31:30 d/a.txt\n");
    EXPECT_EQ(read_file(dir / "y/d/a.txt"), "alpha\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "y/d/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
}

TEST(Tar, MemberDataToStandardOutput)
{
    temp_dir dir;
    make_small_archive(dir);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    run_result r = run_applet("tar", {"-xOf", "../a.tar", "d/sub"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "int b;\nobject");
    EXPECT_EQ(describe_tree(dir / "x"), "");
    // From standard input, which is skipped by reading.
    run_result piped = run_applet("tar", {"-xOf", "-", "d/a.txt"}, {.input = read_file(dir / "a.tar")});
    EXPECT_EQ(piped.out, "alpha\n");
}

TEST(Tar, IncludeAndExcludeLists)
{
    temp_dir dir;
    make_small_archive(dir);
    write_file(dir / "names", "d/sub/\nd/link\n");
    // While reading, a pattern matches as many leading components as it has.
    write_file(dir / "exclude", "d/sub/*.o\n");
    run_result r = run_applet("tar", {"-tf", "a.tar", "-T", "names", "-X", "exclude"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d/link\nd/sub/\nd/sub/b.c\n");
    // An argument with a trailing slash is the directory; a pattern matches
    // leading components only.
    run_result args = run_applet("tar", {"-tf", "a.tar", "d/sub/", "d/*.txt"}, {.cwd = dir.path()});
    EXPECT_EQ(args.status, 0) << args.err;
    EXPECT_EQ(args.out, "d/a.txt\nd/sub/\nd/sub/b.c\nd/sub/c.o\n");
    // An include entry matched by an exclude pattern is satisfied.
    run_result both = run_applet("tar", {"-tf", "a.tar", "-X", "exclude", "d/sub/c.o"}, {.cwd = dir.path()});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "");
}

TEST(Tar, CreationExcludesAtAnyDepth)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "src/build").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "src/lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "src/lib/build").c_str(), 0755), 0);
    write_file(dir / "src/main.c", "m");
    write_file(dir / "src/main.o", "o");
    write_file(dir / "src/lib/x.o", "o");
    write_file(dir / "src/lib/x.c", "x");
    write_file(dir / "src/build/out", "b");
    write_file(dir / "src/lib/build/out", "b");
    write_file(dir / "src/lib/buildlog", "keep: not the directory build");
    write_file(dir / "ex", "*.o\nbuild\n/src/main.c\n");
    run_result r = run_applet("tar", {"-cf", "a.tar", "-X", "ex", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
    std::string names = listed.out;
    EXPECT_EQ(names.find(".o\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("build/"), std::string::npos) << names;
    EXPECT_EQ(names.find("src/main.c"), std::string::npos) << names; // anchored pattern
    EXPECT_NE(names.find("src/lib/x.c\n"), std::string::npos) << names;
    EXPECT_NE(names.find("src/lib/buildlog\n"), std::string::npos) << names;
}

TEST(Tar, CreationRecordsAndVerboseNames)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    write_file(dir / "t/f", "data");
    ASSERT_EQ(link((dir / "t/f").c_str(), (dir / "t/g").c_str()), 0);
    run_result r = run_applet("tar", {"-cvf", "a.tar", "t"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("t/\n"), std::string::npos);
    std::string archive = read_file(dir / "a.tar");
    EXPECT_EQ(archive.size() % 512, 0u);
    EXPECT_EQ(archive.substr(archive.size() - 1024), std::string(1024, '\0'));
    EXPECT_EQ(archive.compare(0, 3, std::string("t/\0", 3)), 0);
    // One member of the pair holds the data, the other is a hard link with size 0.
    run_result peer = run_program({"tar", "-tvf", dir / "a.tar"});
    EXPECT_NE(peer.out.find(" link to t/"), std::string::npos) << peer.out;

    // Archive on standard output: the names go to standard error.
    run_result to_stdout = run_applet("tar", {"-cvf", "-", "t/f"}, {.cwd = dir.path()});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.err, "t/f\n");
    EXPECT_EQ(to_stdout.out.size(), 512u + 512u + 1024u);
}

TEST(Tar, Failures)
{
    temp_dir dir;
    make_small_archive(dir);
    write_file(dir / "existing", "keep");
    struct row {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err_contains;
    };
    const row rows[] = {
        {"no operation", {"-f", "a.tar"}, 1, "Usage: tar "},
        {"two operations", {"-tx", "-f", "a.tar"}, 1, "Usage: tar "},
        {"create and list", {"-c", "-t", "f"}, 1, "Usage: tar "},
        {"unknown option", {"-tq"}, 1, "Usage: tar "},
        {"missing name", {"-xf", "a.tar", "missing"}, 1, "tar: missing: not found in archive\n"},
        {"missing archive", {"-tf", "nosuch.tar"}, 1, "tar: can't open 'nosuch.tar': No such file or directory\n"},
        {"missing directory", {"-C", "nowhere", "-tf", "a.tar"}, 1, "tar: chdir(nowhere): No such file or directory\n"},
        {"empty archive", {"-cf", "new.tar"}, 1, "tar: empty archive\n"},
        {"missing list file", {"-tf", "a.tar", "-T", "nolist"}, 1, "tar: nolist: No such file or directory\n"},
        {"plain data is no archive", {"-tf", "existing"}, 1, "tar: short read\n"},
    };
    for (const row &r : rows) {
        run_result result = run_applet("tar", r.args, {.cwd = dir.path()});
        EXPECT_EQ(result.status, r.status) << r.what << ": " << result.err;
        EXPECT_NE(result.err.find(r.err_contains), std::string::npos) << r.what << ": " << result.err;
    }
    EXPECT_FALSE(path_exists(dir / "new.tar")) << "empty archive must not create the file";
    EXPECT_FALSE(path_exists(dir / "missing"));
}

TEST(Tar, DelayedErrorAndArchiveItself)
{
    temp_dir dir;
    write_file(dir / "f", "x");
    run_result r = run_applet("tar", {"-cf", "a.tar", "f", "missing", "."}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tar: missing: No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tar: ./a.tar: file is the archive; skipping\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tar: error exit delayed from previous errors\n"), std::string::npos) << r.err;
    run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "f\n./\n./f\n");

    run_result absolute = run_applet("tar", {"-cf", dir / "b.tar", dir / "f", dir / "f"});
    EXPECT_EQ(absolute.status, 0);
    EXPECT_EQ(absolute.err, "tar: removing leading '/' from member names\n"); // once
}

TEST(Tar, KeepOldFiles)
{
    temp_dir dir;
    make_small_archive(dir);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    ASSERT_EQ(run_applet("tar", {"-xf", "../a.tar"}, {.cwd = dir / "x"}).status, 0);
    write_file(dir / "x/d/a.txt", "changed");
    run_result kept = run_applet("tar", {"-xkf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(read_file(dir / "x/d/a.txt"), "changed");
    run_result replaced = run_applet("tar", {"-xf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(read_file(dir / "x/d/a.txt"), "alpha\n");
}

} // namespace

namespace {

TEST(Tar, CompressorThatCannotBeStarted)
{
    if (under_emulator())
        GTEST_SKIP() << "under qemu-user vfork shares no memory with the child, so the exec error cannot come back";
    if (lookup_applet("gzip") >= 0)
        GTEST_SKIP() << "the executable compresses with its own gzip applet";
    temp_dir dir;
    write_file(dir / "f", "x");
    // No gzip applet in the table and none on the PATH.
    run_result r = run_applet("tar", {"-czf", "a.tar.gz", "f"}, {.env = {"PATH=/nonexistent"}, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tar: can't execute 'gzip': No such file or directory\n");
}

} // namespace
