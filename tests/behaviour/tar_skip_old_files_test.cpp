// tar --skip-old-files: what already stands at a member's name is left as it
// is, silently, and extraction goes on with the next member; the same trees
// as Debian's tar leaves.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// An archive made by Debian's tar of every kind of member, with the
// directory's mode and all times apart from what the destinations have; and
// one that holds a name twice.
void make_archives(const std::string &root)
{
    std::string script = "set -e; cd '" + root + "'; mkdir -p src/d; echo new > src/a; echo new-b > src/d/b;"
                         "ln -s a src/l; ln src/a src/h; mkfifo src/p; echo c > src/c; chmod 750 src/d;"
                         "find src -exec touch -h -d @1200000000 {} +; tar -cf in.tar src;"
                         "tar -cf twice.tar src/c; echo last > src/c; tar -rf twice.tar src/c";
    ASSERT_EQ(run_shell(script).status, 0);
}

struct row {
    const char *what;
    const char *setup; // run in the destination before the extraction, $ARCHIVES naming their directory
    strings args;
    bool compare_out = false;
    const char *differs = nullptr; // where we differ from Debian on purpose: why
};

struct outcome {
    int status;
    std::string out;
    std::string tree;
};

outcome extract(bool ours, const std::string &root, const row &r)
{
    temp_dir dest;
    EXPECT_EQ(run_shell(std::string("set -e; mkdir -p outside; ") + r.setup,
                        {.env = {"ARCHIVES=" + root}, .cwd = dest.path()})
                  .status,
              0);
    strings args = r.args;
    for (std::string &a : args) {
        if (a.ends_with(".tar"))
            a = root + "/" + a;
    }
    run_result result;
    if (ours) {
        result = run_applet("tar", args, {.cwd = dest.path()});
    } else {
        strings argv{"tar"};
        argv.insert(argv.end(), args.begin(), args.end());
        result = run_program(argv, {.cwd = dest.path()});
    }
    return {result.status == 0 ? 0 : 1, r.compare_out ? result.out : "", describe_tree(dest.path())};
}

TEST(TarSkipOldFiles, ExistingEntriesStayAsDebian)
{
    temp_dir dir;
    make_archives(dir.path());
    const char *some_present = "mkdir -p src/d; chmod 700 src/d; echo old > src/a; touch -d @5 src/a src/d";
    const std::vector<row> rows = {
        {"nothing there yet", "", {"--skip-old-files", "-xf", "in.tar"}},
        {"some there, with other data, mode and times", some_present, {"--skip-old-files", "-xf", "in.tar"}},
        {"every name there", "tar -xf \"$ARCHIVES/in.tar\"; echo changed > src/c; touch -d @7 src/c",
         {"--skip-old-files", "-xf", "in.tar"}},
        {"an entry of another kind at the name",
         "mkdir -p src/d/b src/l; echo file > src/d/x; ln -s d src/c; echo f > src/p; touch -d @9 src/d/x src/p",
         {"--skip-old-files", "-xf", "in.tar"}},
        {"a link at a file's name is not followed", "mkdir src; echo mine > outside/f; touch -d @9 outside/f; ln -s ../outside/f src/a",
         {"--skip-old-files", "-xf", "in.tar"}},
        {"the names extracted, listed", some_present, {"--skip-old-files", "-xvf", "in.tar"}, true},
        {"a name twice in the archive: the first stays", "", {"--skip-old-files", "-xf", "twice.tar"}},
        {"after --overwrite", some_present, {"--overwrite", "--skip-old-files", "-xf", "in.tar"}, false,
         "taken, existing entries left alone; Debian refuses the pair and extracts nothing"},
        {"-k instead", some_present, {"-k", "-xf", "in.tar"}, false,
         "-k stops at the first existing file; Debian goes on and fails at the end"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        outcome ours = extract(true, dir.path(), r);
        outcome theirs = extract(false, dir.path(), r);
        if (r.differs) {
            EXPECT_FALSE(ours.status == theirs.status && ours.tree == theirs.tree) << "no longer differs: " << r.differs;
            continue;
        }
        EXPECT_EQ(ours.status, theirs.status);
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.tree, theirs.tree);
    }
}

// Nothing is said of the entries left alone, and the run succeeds; with -v
// each is named on standard error, in Debian's words.
TEST(TarSkipOldFiles, SilentUnlessVerbose)
{
    temp_dir dir;
    make_archives(dir.path());
    ASSERT_EQ(run_applet("tar", {"-xf", dir / "in.tar", "-C", dir.path(), "--skip-old-files"}).status, 0);
    run_result again = run_applet("tar", {"-xf", dir / "in.tar", "-C", dir.path(), "--skip-old-files"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    const strings verbose{"-xvf", dir / "in.tar", "-C", dir.path(), "--skip-old-files"};
    run_result ours = run_applet("tar", verbose);
    strings argv{"tar"};
    argv.insert(argv.end(), verbose.begin(), verbose.end());
    run_result theirs = run_program(argv);
    EXPECT_EQ(ours.status, 0);
    EXPECT_NE(ours.err.find("tar: src/d: skipping existing file\n"), std::string::npos) << ours.err;
    EXPECT_EQ(ours.err, theirs.err);
    EXPECT_EQ(ours.out, theirs.out);
    // A hard link is named only when another file stands at its name.
    ASSERT_EQ(unlink((dir / "src/a").c_str()), 0);
    write_file(dir / "src/a", "another\n");
    ours = run_applet("tar", verbose);
    theirs = run_program(argv);
    EXPECT_NE(ours.err.find("tar: src/a: skipping existing file\n"), std::string::npos) << ours.err;
    EXPECT_EQ(ours.err, theirs.err);
}

} // namespace
