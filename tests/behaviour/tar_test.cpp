// The tar applet: options, listing, extraction, creation and its failures.
#include <gtest/gtest.h>

#include "applets.h"
#include "files.h"
#include "run_exe.h"
#include "tar_blocks.h"
#include "temp_dir.h"
#include "tree.h"

#include <functional>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A small tree "d" with a file, a subdirectory, a link and a hard link,
// archived by Debian's tar as a.tar in dir.
void make_small_archive(const temp_dir &dir)
{
    // The modes show up as text in the long listings: 0755 here is the drwxr-xr-x expected there.
    // A change to this tree means changing the exact strings in the tests that list it.
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d/sub").c_str(), 0755), 0);
    // The three files hold 6, 7 and 6 bytes, the sizes the long listings expect. The last one has
    // no newline at its end, so when two members are written one after the other the output ends
    // in "object".
    write_file(dir / "d/a.txt", "alpha\n");
    write_file(dir / "d/sub/b.c", "int b;\n");
    write_file(dir / "d/sub/c.o", "object");
    ASSERT_EQ(symlink("a.txt", (dir / "d/link").c_str()), 0);
    // Order, owner and time are all fixed so that listings can be compared as whole strings:
    // 1234567890 is 2009-02-13 23:31:30 in UTC. Sorting gives d/, a.txt, link, sub/ and then what
    // is in sub.
    run_result r = run_program({"tar", "--format=gnu", "--sort=name", "--owner=0", "--group=0", "--mtime=@1234567890",
                                "-cf", dir / "a.tar", "d"},
                               {.cwd = dir.path()});
    // This ASSERT returns only from the helper, not from the test that called it, which runs on
    // after a failure here.
    ASSERT_EQ(r.status, 0) << r.err;
}

// Checks the short and long listing forms against fixed text, so a changed column width, order or
// time format fails at once.
TEST(Tar, ListingLevels)
{
    temp_dir dir;
    make_small_archive(dir);
    // Each directory comes before its contents and carries a trailing slash.
    const std::string names = "d/\nd/a.txt\nd/link\nd/sub/\nd/sub/b.c\nd/sub/c.o\n";
    // The same request in three spellings: letters bundled behind a dash, bundled without a dash,
    // and as separate options. All must give the same names.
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
    // EST5 lies five hours behind UTC, so 23:31:30 becomes 18:31:30 on the same day. The operand
    // keeps the output to a single line.
    EXPECT_EQ(shifted.out, "-rw-r--r-- 0/0         6 2009-02-13 18:31:30 d/a.txt\n");
}

TEST(Tar, ExtractionAndVerboseExtraction)
{
    temp_dir dir;
    make_small_archive(dir);
    // Extraction goes into a directory of its own, because the tree d beside the archive must stay
    // untouched to be compared with the result.
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    run_result r = run_applet("tar", {"-xvf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d/\nd/a.txt\nd/link\nd/sub/\nd/sub/b.c\nd/sub/c.o\n");
    // Owners and times are left out of the comparison: the archive stores owner 0 and a fixed
    // time, while the source tree has the owner and the times of this test run.
    tree_options shape{.owners = false, .times = false};
    EXPECT_EQ(describe_tree(dir / "x/d", shape), describe_tree(dir / "d", shape));
    EXPECT_EQ(read_file(dir / "x/d/sub/b.c"), "int b;\n");

    // -C: the archive name is taken from the starting directory.
    ASSERT_EQ(mkdir((dir / "y").c_str(), 0755), 0);
    // Only d/a.txt is selected and y starts empty, so the run has to make y/d itself without its
    // directory member. The doubled v gives the long line where a single v gives the name.
    run_result into = run_applet("tar", {"-C", "y", "-xvvf", "a.tar", "d/a.txt"}, {.env = {"TZ=UTC"}, .cwd = dir.path()});
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(into.out, "-rw-r--r-- 0/0         6 2009-02-13 23:31:30 d/a.txt\n");
    EXPECT_EQ(read_file(dir / "y/d/a.txt"), "alpha\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "y/d/a.txt").c_str(), &st), 0);
    // The time must be the one stored in the archive, not the time of extraction.
    EXPECT_EQ(st.st_mtime, 1234567890);
}

TEST(Tar, MemberDataToStandardOutput)
{
    temp_dir dir;
    make_small_archive(dir);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    // Naming the directory selects what lies below it. The data of b.c and c.o follow each other
    // in archive order, with nothing put between them.
    run_result r = run_applet("tar", {"-xOf", "../a.tar", "d/sub"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "int b;\nobject");
    // An empty description means that nothing was made on disk, not even the directory d/sub that
    // was selected.
    EXPECT_EQ(describe_tree(dir / "x"), "");
    // From standard input, which is skipped by reading.
    run_result piped = run_applet("tar", {"-xOf", "-", "d/a.txt"}, {.input = read_file(dir / "a.tar")});
    EXPECT_EQ(piped.out, "alpha\n");

    // With -v and -vv the listing goes to standard error: standard output
    // holds the data alone.
    struct verbose_case {
        // The first element also labels the row in the trace, so it should stay the option string
        // that tells the rows apart.
        std::vector<std::string> args;
        std::string listing;
        std::string data;
    };
    // The rows cover the short listing, the long one, and -t in place of -x: with -O the data is
    // written for -t as well.
    const verbose_case verbose[] = {
        {{"-xvOf", "a.tar", "d/sub"}, "d/sub/\nd/sub/b.c\nd/sub/c.o\n", "int b;\nobject"},
        {{"-xvvOf", "a.tar", "d/sub/b.c"}, "-rw-r--r-- 0/0         7 2009-02-13 23:31:30 d/sub/b.c\n", "int b;\n"},
        {{"-tvOf", "a.tar", "d/sub/c.o"}, "-rw-r--r-- 0/0         6 2009-02-13 23:31:30 d/sub/c.o\n", "object"},
    };
    for (const verbose_case &v : verbose) {
        SCOPED_TRACE(v.args[0]);
        run_result listed = run_applet("tar", v.args, {.env = {"TZ=UTC"}, .cwd = dir.path()});
        EXPECT_EQ(listed.status, 0) << listed.err;
        // Both streams are compared whole, so a listing line that strays into the data, or a
        // warning among the names, fails the row.
        EXPECT_EQ(listed.err, v.listing);
        EXPECT_EQ(listed.out, v.data);
    }
}

TEST(Tar, IncludeAndExcludeLists)
{
    temp_dir dir;
    make_small_archive(dir);
    // The names are given in another order than the members have. The output still follows the
    // archive, with d/link before d/sub/.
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

// An operand counts as found once it has selected a member, even when no member has exactly that
// name. Each case is run through listing and extraction, which have to agree on status and
// messages.
TEST(Tar, OperandThatSelectedMembersIsFound)
{
    // The archive holds files below d but no entry for d or d/sub themselves.
    temp_dir dir;
    make_small_archive(dir);
    // Naming the two files rather than d keeps the directory entries out of the archive.
    ASSERT_EQ(run_program({"tar", "-cf", "nodirs.tar", "d/a.txt", "d/sub/b.c"}, {.cwd = dir.path()}).status, 0);
    struct operand_case {
        const char *what;
        std::vector<std::string> operands;
        int status;
        // Used twice: as the exact listing, and, by whether it mentions b.c, to tell if extraction
        // should make that file.
        const char *listed;
        const char *err;
    };
    // Matching goes by whole components: d/sub selects d/sub/b.c, but d/su does not. Trailing
    // slashes are dropped from an operand, yet "/" must not shrink to an empty name, as its
    // message shows.
    const operand_case cases[] = {
        {"a directory without its own entry", {"d"}, 0, "d/a.txt\nd/sub/b.c\n", ""},
        {"the same with a trailing slash, and a deeper one", {"d/", "d/sub"}, 0, "d/a.txt\nd/sub/b.c\n", ""},
        {"a pattern over leading components", {"d/s*"}, 0, "d/sub/b.c\n", ""},
        {"a missing name beside a found one", {"d/sub", "d/nosuch"}, 1, "d/sub/b.c\n",
         "tar: d/nosuch: not found in archive\n"},
        {"a prefix of a component selects nothing", {"d/su"}, 1, "", "tar: d/su: not found in archive\n"},
        {"the root, which keeps its only slash", {"/"}, 1, "", "tar: /: not found in archive\n"},
    };
    for (const operand_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> list_args = {"-tf", "nodirs.tar"};
        list_args.insert(list_args.end(), c.operands.begin(), c.operands.end());
        run_result listed = run_applet("tar", list_args, {.cwd = dir.path()});
        EXPECT_EQ(listed.status, c.status);
        EXPECT_EQ(listed.out, c.listed);
        EXPECT_EQ(listed.err, c.err);

        temp_dir out;
        std::vector<std::string> extract_args = {"-xf", dir / "nodirs.tar"};
        extract_args.insert(extract_args.end(), c.operands.begin(), c.operands.end());
        run_result extracted = run_applet("tar", extract_args, {.cwd = out.path()});
        EXPECT_EQ(extracted.status, c.status);
        EXPECT_EQ(extracted.err, c.err);
        // With d/sub and d/nosuch the file must be there although the status is 1, since the found
        // operand is still served. With d/su the listing is empty and the file must be absent.
        EXPECT_EQ(path_exists(out / "d/sub/b.c"), std::string(c.listed).find("b.c") != std::string::npos);
    }
}

// While an archive is made, an unanchored pattern may match at any level, unlike the matching from
// the first component that applies while reading.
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
    // The first two patterns are unanchored and must reach both src and src/lib. The last starts
    // with a slash and matches from the start of the name. src/lib/buildlog is there to show that
    // build matches a whole component only.
    write_file(dir / "ex", "*.o\nbuild\n/src/main.c\n");
    run_result r = run_applet("tar", {"-cf", "a.tar", "-X", "ex", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
    std::string names = listed.out;
    // The newline ties the search to the end of a name, so main.o and lib/x.o are caught, wherever
    // they stand.
    EXPECT_EQ(names.find(".o\n"), std::string::npos) << names;
    // The slash catches the entry of either build directory and anything below it, but not
    // buildlog.
    EXPECT_EQ(names.find("build/"), std::string::npos) << names;
    EXPECT_EQ(names.find("src/main.c"), std::string::npos) << names; // anchored pattern
    EXPECT_NE(names.find("src/lib/x.c\n"), std::string::npos) << names;
    EXPECT_NE(names.find("src/lib/buildlog\n"), std::string::npos) << names;

    // A pattern naming a directory excludes what lies below it, also when a
    // name below it is given itself; anchored or not. Debian's tar agrees on
    // the unanchored one (its anchored patterns never match relative names).
    write_file(dir / "dirs", "lib\n/src/build\n");
    // Of the three names given, lib takes out the first and the anchored pattern the second.
    // Leaving out a name that was given is no error, so the status stays 0.
    run_result below = run_applet("tar", {"-cf", "b.tar", "-X", "dirs", "src/lib/x.c", "src/build/out", "src/main.c"},
                                  {.cwd = dir.path()});
    ASSERT_EQ(below.status, 0) << below.err;
    EXPECT_EQ(run_program({"tar", "-tf", dir / "b.tar"}).out, "src/main.c\n");
    write_file(dir / "lib_only", "lib\n");
    run_result peer = run_program({"tar", "-cf", dir / "peer.tar", "-X", dir / "lib_only", "src/lib/x.c", "src/main.c"},
                                  {.cwd = dir.path()});
    ASSERT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(run_program({"tar", "-tf", dir / "peer.tar"}).out, "src/main.c\n");
}

TEST(Tar, CreationRecordsAndVerboseNames)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    write_file(dir / "t/f", "data");
    // Two names for one file, so that the archive has to hold one copy of the data and one link
    // record.
    ASSERT_EQ(link((dir / "t/f").c_str(), (dir / "t/g").c_str()), 0);
    run_result r = run_applet("tar", {"-cvf", "a.tar", "t"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("t/\n"), std::string::npos);
    std::string archive = read_file(dir / "a.tar");
    EXPECT_EQ(archive.size() % 512, 0u);
    // The archive ends in two zero blocks of 512 bytes each, the end mark of the format.
    EXPECT_EQ(archive.substr(archive.size() - 1024), std::string(1024, '\0'));
    // The name is the first field of a header, so the archive starts with the directory's own
    // entry. The explicit length 3 keeps the NUL in the compared string, which proves that the
    // name ends right after its slash.
    EXPECT_EQ(archive.compare(0, 3, std::string("t/\0", 3)), 0);
    // One member of the pair holds the data, the other is a hard link with size 0.
    run_result peer = run_program({"tar", "-tvf", dir / "a.tar"});
    // Which of t/f and t/g comes first depends on the order the directory gives, so only the
    // common part of the link target is looked for.
    EXPECT_NE(peer.out.find(" link to t/"), std::string::npos) << peer.out;

    // Archive on standard output: the names go to standard error.
    run_result to_stdout = run_applet("tar", {"-cvf", "-", "t/f"}, {.cwd = dir.path()});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.err, "t/f\n");
    // One header block, one block for the 4 bytes of data padded to 512, and two zero blocks: 2048
    // bytes in all. Nothing pads the output to a larger record.
    EXPECT_EQ(to_stdout.out.size(), 512u + 512u + 1024u);
}

// The rows share one directory and run in order, so a row added here must leave a.tar and the file
// "existing" as they are.
TEST(Tar, Failures)
{
    temp_dir dir;
    make_small_archive(dir);
    write_file(dir / "existing", "keep");
    struct row {
        const char *what;
        std::vector<std::string> args;
        int status;
        // Only a part of the message is given, because a usage error prints more than its first
        // line.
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
        {"plain data is no archive", {"-tf", "existing"}, 1, "tar: existing: not a tar archive\n"},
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
    // The missing name stands in the middle to show that the operands after it are still handled.
    // The dot makes the walk meet a.tar while it is being written.
    run_result r = run_applet("tar", {"-cf", "a.tar", "f", "missing", "."}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tar: missing: No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tar: ./a.tar: file is the archive; skipping\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tar: error exit delayed from previous errors\n"), std::string::npos) << r.err;
    run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // f is stored twice, once for its own operand and once through the dot. The archive is well
    // formed despite the status 1, and a.tar is not in it.
    EXPECT_EQ(listed.out, "f\n./\n./f\n");

    // Two absolute names would give the warning twice if it were printed for each member; the
    // exact comparison below allows it once.
    run_result absolute = run_applet("tar", {"-cf", dir / "b.tar", dir / "f", dir / "f"});
    EXPECT_EQ(absolute.status, 0);
    EXPECT_EQ(absolute.err, "tar: removing leading '/' from member names\n"); // once
}

TEST(Tar, FailedCloseOfTheArchiveFailsTheRun)
{
    temp_dir dir;
    write_file(dir / "f", "data");
    // With a null buffer realpath allocates the result, which this test has to free.
    char *real = realpath(dir.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string archive = std::string(real) + "/a.tar";
    // The path has been copied into archive by now. Freeing it before the skip below matters
    // because the skip returns from the test.
    free(real);
    if (!takes_preloaded_library())
        GTEST_SKIP() << "the executable under test cannot take a preloaded library";
    std::vector<std::string> env = failing_close_env(archive);
    run_result r = run_applet("tar", {"-cf", archive, "f"}, {.env = env, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tar: close failed: Input/output error\n");
    // Only the close was made to fail: the archive was written in full, and
    // the closes of every other file pass.
    run_result listed = run_program({"tar", "-tf", archive});
    EXPECT_EQ(listed.out, "f\n");
    // The same environment with another archive name: the failure is tied to the one path, so this
    // run must succeed.
    run_result other = run_applet("tar", {"-cf", dir / "b.tar", "f"}, {.env = env, .cwd = dir.path()});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, "");
}

TEST(Tar, KeepOldFiles)
{
    temp_dir dir;
    make_small_archive(dir);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    ASSERT_EQ(run_applet("tar", {"-xf", "../a.tar"}, {.cwd = dir / "x"}).status, 0);
    // The contents now differ from the stored "alpha", so it can be told afterwards whether the
    // file was kept or written again.
    write_file(dir / "x/d/a.txt", "changed");
    run_result kept = run_applet("tar", {"-xkf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(read_file(dir / "x/d/a.txt"), "changed");
    // Without -k the same extraction replaces the file, so the failure above came from the option
    // and not from the tree.
    run_result replaced = run_applet("tar", {"-xf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(read_file(dir / "x/d/a.txt"), "alpha\n");
}

// As root, files come out with their stored modes whatever the umask takes
// away, special bits included; the mode is set only where the creation did
// not already give it.
TEST(Tar, StoredModesWhateverTheUmask)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "modes are restored exactly only for root";
    temp_dir dir;
    // Python's tarfile stores exactly the modes given, so no file system or umask has a say in
    // them. Each member is named after its mode in octal, which lets the loop below find it again.
    const char *script = R"PY(
import io, tarfile
with tarfile.open('modes.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, mode in (('m755', 0o755), ('m600', 0o600), ('m640', 0o640), ('m4755', 0o4755),
                       ('m2750', 0o2750), ('m1777', 0o1777), ('m777', 0o777), ('m0', 0o000)):
        info = tarfile.TarInfo(name)
        info.mode = mode
        info.size = 2
        t.addfile(info, io.BytesIO(b'x\n'))
)PY";
    ASSERT_EQ(run_program({"python3", "-c", script}, {.cwd = dir.path()}).status, 0);
    // The masks go from taking nothing to taking every permission bit. Under 0077, for example, a
    // file created with 0755 comes out as 0700 and needs its mode set afterwards.
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE(mask);
        ASSERT_EQ(run_shell("rm -rf x && mkdir x", {.cwd = dir.path()}).status, 0);
        // The applet inherits the mask of this process. It is set only after x has been made, and
        // put back before the status is asserted, so that a failure cannot leave it behind for
        // later tests.
        mode_t old_mask = umask(mask);
        run_result r = run_applet("tar", {"-xf", "../modes.tar"}, {.cwd = dir / "x"});
        umask(old_mask);
        ASSERT_EQ(r.status, 0) << r.err;
        for (mode_t mode : {0755, 0600, 0640, 04755, 02750, 01777, 0777, 0000}) {
            char name[16];
            // Mode 04755 gives x/m4755 and mode 0 gives x/m0, the names used in the script.
            snprintf(name, sizeof name, "x/m%o", static_cast<unsigned>(mode));
            struct stat st;
            ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << name;
            // The mask 07777 drops the file type and keeps the set-id and sticky bits in the
            // comparison.
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
        }
    }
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

namespace {

std::string link_member(std::string_view name, char kind, std::string_view target)
{
    // The member is a header alone: a link keeps its target in the header's link name field and
    // has no data blocks.
    return tar_member(ustar_header(name, kind).text(tar::LINKNAME, target));
}

std::string link_target(const std::string &path)
{
    char buffer[256];
    // readlink adds no terminating NUL, so the string is built from the returned length. A target
    // of more than 256 bytes would be cut, which is far more than these tests use.
    ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    // The text for a failed call equals no target used here, so a plain or missing file shows up
    // in the comparison as what it is.
    return length < 0 ? "(not a link)" : std::string(buffer, static_cast<size_t>(length));
}

// Members that could not be made keep their warnings, extraction goes on, and
// the run ends with status 1; members left out on purpose do not count.
TEST(Tar, MembersThatCannotBeCreatedFailTheRun)
{
    const std::string delayed = "tar: error exit delayed from previous errors\n";
    struct row {
        const char *what;
        // Holds only the members under test; the loop adds a last member and the end of the
        // archive.
        std::string archive;
        // Added after the archive name, so a row can pass an option such as -k or an operand that
        // selects members.
        std::vector<std::string> options;
        bool as_nobody;
        int status;
        std::string err;
        // Prepares the extraction directory.
        std::function<void(const std::string &out)> before = {};
    };
    // The first five rows fail to make something and end with the delayed error and status 1.
    // Names kept under -k are warned about but leave the status 0, and names that come to nothing
    // or are not selected do not count either. The second row shows that a regular member with a
    // link name and no data is taken as a hard link.
    const row rows[] = {
        {"a hard link to a missing target", link_member("h", tar::HARD_LINK, "missing"), {}, false, 1,
         "tar: can't create hardlink from h to missing: No such file or directory\n" + delayed},
        {"a file member with a link name and no data, to a missing target", link_member("h", tar::REGULAR, "missing"),
         {}, false, 1, "tar: can't create hardlink from h to missing: No such file or directory\n" + delayed},
        {"a symbolic link with an empty target", link_member("l", tar::SYMLINK, ""), {}, false, 1,
         "tar: can't create symlink from l to : No such file or directory\n" + delayed},
        {"a device node made by an ordinary user",
         tar_member(ustar_header("c", tar::CHAR_DEVICE).octal(tar::DEVMAJOR, 1).octal(tar::DEVMINOR, 3)), {}, true, 1,
         "tar: can't create node c: Operation not permitted\n" + delayed},
        {"a directory in a directory the user may not write",
         tar_member(ustar_header("ro/d", tar::DIRECTORY)), {}, true, 1,
         "tar: can't make dir ro/d: Permission denied\n" + delayed,
         [](const std::string &out) { ASSERT_EQ(mkdir((out + "/ro").c_str(), 0555), 0); }},
        {"a directory member where a file is kept", tar_member(ustar_header("f", tar::DIRECTORY)), {"-k"}, false, 0,
         "tar: can't make dir f: File exists\n", [](const std::string &out) { write_file(out + "/f", "kept"); }},
        {"kept names for a link and a FIFO",
         link_member("l", tar::SYMLINK, "t") + tar_member(ustar_header("p", tar::FIFO)), {"-k"}, false, 0,
         "tar: can't create symlink from l to t: File exists\ntar: can't create node p: File exists\n",
         [](const std::string &out) {
             write_file(out + "/l", "kept");
             ASSERT_EQ(mkfifo((out + "/p").c_str(), 0600), 0);
         }},
        {"names emptied by the unsafe-prefix removal or made of '.' alone",
         tar_member(ustar_header("../", tar::DIRECTORY)) + tar_member(ustar_header("./", tar::DIRECTORY)) +
             tar_member(ustar_header(".//.", tar::FIFO)),
         {}, false, 0, "tar: removing leading '../' from member names\n"},
        {"a member filtered out", link_member("h", tar::HARD_LINK, "missing"), {"after"}, false, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.as_nobody && geteuid() != 0)
            continue; // no other user to become
        temp_dir dir;
        // An ordinary user reaches the extraction directory and the archive.
        chmod(dir.path().c_str(), 0755);
        std::string out = dir / "out";
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        // mkdir is subject to the umask: with 022 it would give 0755, and the other user could not
        // create anything here. chmod sets the mode in full.
        chmod(out.c_str(), 0777);
        if (r.before)
            r.before(out);
        // The member "after" follows the ones under test, so its file can only appear if
        // extraction went on past them.
        write_file(out + "/a.tar", r.archive + tar_member(ustar_header("after", tar::REGULAR, 2), "ok") + tar_end());
        std::vector<std::string> args{"-xf", "a.tar"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        run_result result = run_applet("tar", args, {.cwd = out, .as_nobody = r.as_nobody});
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(read_file(out + "/after"), "ok") << "extraction goes on";
    }
}

// A fatal end after symbolic-link members: the links stand as the archive
// has them, never their empty placeholder files.
TEST(Tar, FatalEndKeepsTheLinksMadeSoFar)
{
    // There is a link at the top, one inside a directory, and then a file with data, so that
    // ordinary work has been done since the links when the end comes. The targets do not exist,
    // which is no matter, as only the link text is read.
    const std::string links = link_member("l", tar::SYMLINK, "target") + tar_member(ustar_header("d/", tar::DIRECTORY)) +
                              link_member("d/l2", tar::SYMLINK, "../target") +
                              tar_member(ustar_header("f", tar::REGULAR, 4), "data");
    struct row {
        const char *what;
        std::string tail;
        std::string err;
    };
    // In the last row the checksum is wrong too, but the missing magic is what gets reported. The
    // first row keeps the magic, so there the checksum is to blame.
    const row rows[] = {
        {"a header with a wrong checksum", ustar_header("g").checksum_text("0000000").block(),
         "tar: invalid tar header checksum\n"},
        {"an archive cut inside a header", ustar_header("g").block().substr(0, 300), "tar: short read\n"},
        {"a block with neither the magic nor a checksum that holds",
         ustar_header("g").text(tar::MAGIC, "").checksum_text("0000000").block(), "tar: invalid tar magic\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        // No end mark is written, so the broken tail is the next thing read after f.
        write_file(dir / "a.tar", links + r.tail);
        ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
        run_result result = run_applet("tar", {"-xf", "../a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(result.status, 1);
        // A fatal error gives its own message alone, without the line about a delayed exit.
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(link_target(dir / "x/l"), "target");
        EXPECT_EQ(link_target(dir / "x/d/l2"), "../target");
        EXPECT_EQ(read_file(dir / "x/f"), "data");
    }
}

} // namespace
