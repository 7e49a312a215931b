// tar --remove-files: each file goes once the archive holds it, a directory
// once its contents are stored; what is left out or could not be stored
// stays. The trees left, the archives made and the outcome, as Debian's tar
// has them.
#include <gtest/gtest.h>

#include "files.h"
#include "lines.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Every kind of entry, a hard link between directories, an empty directory
// and files to exclude; the same times everywhere.
constexpr const char *fixture =
    "set -e; mkdir -p src/d/deep src/empty other; echo a > src/a; echo o > src/d/x.o; echo w > src/d/deep/w;"
    "ln -s a src/l; ln -s missing src/dangling; ln src/a src/d/h; mkfifo src/p; echo keep > other/k;"
    "find . -exec touch -h -d @1100000000 {} +";

struct row {
    const char *what;
    strings args;
    const char *archive = "out.tar"; // the archive made, taken out of the tree left
    const char *differs = nullptr; // where we differ from Debian on purpose: why
};

struct outcome {
    bool failed;
    std::string tree;    // what is left, the archive left out
    std::string members; // the archive's member names, as Debian lists them
};

outcome create(bool ours, const strings &args, const char *archive_name, bool as_nobody = false)
{
    temp_dir dir;
    EXPECT_EQ(run_shell(fixture, {.cwd = dir.path()}).status, 0);
    if (as_nobody) {
        // The tree is nobody's, but one file cannot be read and one
        // directory cannot be written to.
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(run_shell("chown -R 65534:65534 . && chmod 0 src/d/x.o && chmod 555 src/d/deep", {.cwd = dir.path()}).status, 0);
    }
    run_result r;
    if (ours) {
        r = run_applet("tar", args, {.cwd = dir.path(), .no_stdin = true, .as_nobody = as_nobody});
    } else {
        strings argv{"tar"};
        argv.insert(argv.end(), args.begin(), args.end());
        r = run_program(argv, {.cwd = dir.path(), .no_stdin = true, .as_nobody = as_nobody});
    }
    outcome o{r.status != 0, "", ""};
    std::string archive = dir / archive_name;
    if (path_exists(archive)) {
        o.members = run_program({"tar", "-tf", archive}).out;
        EXPECT_EQ(unlink(archive.c_str()), 0);
    }
    o.tree = describe_tree(dir.path());
    return o;
}

TEST(TarRemoveFiles, TreeLeftAsDebian)
{
    const std::vector<row> rows = {
        {"a whole tree", {"--remove-files", "-cf", "out.tar", "src"}},
        {"names in it", {"--remove-files", "-cf", "out.tar", "src/a", "src/l", "src/d/deep", "src/p"}},
        {"a hard link stored as a link", {"--remove-files", "-cf", "out.tar", "src/a", "src/d/h"}},
        {"excluded files stay, and their directories", {"--remove-files", "-cf", "out.tar", "--exclude=*.o", "src"}},
        {"two trees, from another directory", {"--remove-files", "-cf", "out.tar", "-C", "src", "d", "-C", "..", "other"}},
        {"the archive inside the tree", {"--remove-files", "-cf", "src/out.tar", "src"}, "src/out.tar"},
        {"a directory without its contents", {"--remove-files", "--no-recursion", "-cf", "out.tar", "src/empty", "src/d"}},
        {"a name that is missing", {"--remove-files", "-cf", "out.tar", "src/a", "src/none", "other"}},
        {"sorted", {"--remove-files", "--sort=name", "-cf", "out.tar", "src"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        outcome ours = create(true, r.args, r.archive);
        outcome theirs = create(false, r.args, r.archive);
        if (r.differs) {
            EXPECT_FALSE(ours.failed == theirs.failed && ours.tree == theirs.tree && ours.members == theirs.members)
                << "no longer differs: " << r.differs;
            continue;
        }
        EXPECT_EQ(ours.failed, theirs.failed);
        EXPECT_EQ(ours.tree, theirs.tree);
        EXPECT_EQ(sorted_lines(ours.members), sorted_lines(theirs.members));
    }
}

// What cannot be read is not stored and stays, what cannot be removed stays
// stored, and so do the directories holding them; the rest goes, as with
// Debian's tar.
TEST(TarRemoveFiles, WhatCannotBeStoredStaysAsDebian)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a second user";
    const strings args{"--remove-files", "-cf", "out.tar", "src", "other"};
    outcome ours = create(true, args, "out.tar", true);
    outcome theirs = create(false, args, "out.tar", true);
    EXPECT_TRUE(ours.failed);
    EXPECT_EQ(ours.failed, theirs.failed);
    EXPECT_EQ(ours.tree, theirs.tree);
    EXPECT_EQ(sorted_lines(ours.members), sorted_lines(theirs.members));
    EXPECT_NE(ours.tree.find("src/d/x.o"), std::string::npos) << ours.tree;
    EXPECT_NE(ours.members.find("src/d/deep/w"), std::string::npos) << ours.members;
    EXPECT_NE(ours.tree.find("src/d/deep/w"), std::string::npos) << ours.tree;
}

// An archive that cannot be written takes nothing with it: the run fails
// before any file is removed.
TEST(TarRemoveFiles, NothingGoesWhenTheArchiveCannotBeWritten)
{
    temp_dir dir;
    ASSERT_EQ(run_shell(fixture, {.cwd = dir.path()}).status, 0);
    std::string before = describe_tree(dir.path());
    run_result r = run_applet("tar", {"--remove-files", "-cf", "/dev/full", "src"}, {.cwd = dir.path()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(describe_tree(dir.path()), before);
    run_result limited = run_applet("tar", {"--remove-files", "-cf", "-", "src"},
                                    {.cwd = dir.path(), .stdout_path = "/dev/full"});
    EXPECT_NE(limited.status, 0);
    EXPECT_EQ(describe_tree(dir.path()), before);
}

} // namespace
