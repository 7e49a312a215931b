// Directory creation with and without parents: results, modes, the creation
// mask and the text left behind.
#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"
#include "walk.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Runs every case inside a fresh temporary directory, so paths are relative.
class MakeDirectory : public testing::Test {
protected:
    // The mask is pinned to 022 so that expected modes do not depend on the shell that started the
    // tests: a directory made with 0777 comes out as 0755.
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        old_mask = umask(022);
    }
    // Runs after an ASSERT has left the test body early too, so the process-wide mask and working
    // directory do not leak into the next test.
    void TearDown() override
    {
        umask(old_mask);
        ASSERT_EQ(chdir(old_cwd), 0);
    }

    char old_cwd[4096];
    mode_t old_mask = 0;
};

// Permission bits of a directory, or -1 when it is not one.
long directory_mode(const std::string &path)
{
    // lstat does not follow links, so a symbolic link to a directory counts as "not one" and gives
    // -1.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits as well, which the 04777
    // case needs.
    return st.st_mode & 07777;
}

// One entry to create before the call. Parents must be listed before their children, and need
// owner write and search permission if something goes inside them.
struct prepared {
    const char *path;
    long dir_mode; // -1: a regular file
};

struct make_case {
    const char *what;
    std::vector<prepared> existing;
    const char *path;
    // -1 means no mode is given: a new final directory then gets 0777 less the mask.
    long mode;
    int flags;
    mode_t mask;
    int result;
    // The -1 from directory_mode covers both a missing entry and a regular file, so a row cannot
    // tell the two apart here.
    std::vector<std::pair<const char *, long>> modes_after; // directory -> mode (-1: no directory)
    // The call works on the caller's buffer: a failure on a prefix leaves it ending there, as
    // "a/b/c" becomes "a/".
    const char *text_after;
    const char *diagnostics;
};

// Parents made on the way get 0777 less the mask, plus 0300 so that the next level can be created
// inside them. With mask 0327 that is 0450 | 0300 = 0750 for "a", while the final "a/b" stays at
// 0450.
const make_case make_cases[] = {
    {"parents are created, each after the mask",
     {}, "a/b/c", -1, MAKE_DIR_PARENTS, 022, 0, {{"a", 0755}, {"a/b", 0755}, {"a/b/c", 0755}}, "a/b/c", ""},
    {"existing parents are accepted",
     {{"a", 0700}, {"a/b", 0750}}, "a/b/c", -1, MAKE_DIR_PARENTS, 022, 0,
     {{"a", 0700}, {"a/b", 0750}, {"a/b/c", 0755}}, "a/b/c", ""},
    {"an existing final directory keeps its mode even when one is given",
     {{"a", 0755}, {"a/b", 0711}}, "a/b", 0700, MAKE_DIR_PARENTS, 022, 0, {{"a/b", 0711}}, "a/b", ""},
    {"a run of slashes is one separator",
     {}, "a//b", -1, MAKE_DIR_PARENTS, 022, 0, {{"a", 0755}, {"a/b", 0755}}, "a//b", ""},
    {"a trailing slash is allowed",
     {}, "a/b/", -1, MAKE_DIR_PARENTS, 022, 0, {{"a", 0755}, {"a/b", 0755}}, "a/b/", ""},
    {"a new directory gets the mode exactly, whatever the mask",
     {}, "a/b", 04777, MAKE_DIR_PARENTS, 077, 0, {{"a", 0700}, {"a/b", 04777}}, "a/b", ""},
    {"with mask 0777 parents stay usable by their owner, the final one gets nothing",
     {}, "a/b/c", -1, MAKE_DIR_PARENTS, 0777, 0, {{"a", 0300}, {"a/b", 0300}, {"a/b/c", 0}}, "a/b/c", ""},
    {"with mask 0777 and a mode the final one gets the mode",
     {}, "a/b", 0751, MAKE_DIR_PARENTS, 0777, 0, {{"a", 0300}, {"a/b", 0751}}, "a/b", ""},
    {"the mask's other bits still apply to parents",
     {}, "a/b", -1, MAKE_DIR_PARENTS, 0327, 0, {{"a", 0750}, {"a/b", 0450}}, "a/b", ""},
    {"\".\" is done at once",
     {}, ".", 0700, 0, 022, 0, {}, ".", ""},
    {"without parents one directory is made",
     {}, "a", 0710, 0, 022, 0, {{"a", 0710}}, "a", ""},
    {"without parents an existing directory is an error",
     {{"a", 0755}}, "a", -1, 0, 022, -1, {{"a", 0755}}, "a",
     "strovek: can't create directory 'a': File exists\n"},
    {"without parents a missing parent is an error",
     {}, "a/b", -1, 0, 022, -1, {{"a", -1}}, "a/b",
     "strovek: can't create directory 'a/b': No such file or directory\n"},
    {"a file in the way fails on its prefix and leaves the text cut there",
     {{"a", -1}}, "a/b/c", -1, MAKE_DIR_PARENTS, 0777, -1, {{"a", -1}}, "a/",
     "strovek: can't create directory 'a/': Not a directory\n"},
    {"a file deeper in the way names the deeper prefix",
     {{"a", 0755}, {"a/b", -1}}, "a/b/c/d", -1, MAKE_DIR_PARENTS, 022, -1, {{"a/b", -1}}, "a/b/",
     "strovek: can't create directory 'a/b/': Not a directory\n"},
    {"a file as the final component fails",
     {{"a", -1}}, "a", 0755, MAKE_DIR_PARENTS, 022, -1, {{"a", -1}}, "a",
     "strovek: can't create directory 'a': File exists\n"},
    {"an empty path fails",
     {}, "", -1, MAKE_DIR_PARENTS, 022, -1, {}, "",
     "strovek: can't create directory '': No such file or directory\n"},
};

TEST_F(MakeDirectory, Cases)
{
    for (const make_case &c : make_cases) {
        SCOPED_TRACE(c.what);
        temp_dir tmp;
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        for (const prepared &p : c.existing) {
            if (p.dir_mode < 0) {
                write_file(p.path, "in the way");
            } else {
                ASSERT_EQ(mkdir(p.path, 0700), 0);
                // mkdir's mode is reduced by the current mask, so chmod sets the exact bits the
                // row asks for.
                ASSERT_EQ(chmod(p.path, p.dir_mode), 0);
            }
        }
        std::string text = c.path;
        // Set only after the existing entries are in place, so that a mask such as 0777 affects
        // nothing but the call under test.
        umask(c.mask);
        testing::internal::CaptureStderr();
        int result = sv_make_directory(text.data(), c.mode, c.flags);
        std::string diagnostics = testing::internal::GetCapturedStderr();
        // umask returns the previous value, so this one call checks that the mask was put back and
        // also resets it to 022 for the next row's setup.
        EXPECT_EQ(umask(022), c.mask) << "creation mask not restored";
        EXPECT_EQ(result, c.result);
        // Compared as C strings because a cut inside the buffer does not change text.size(): after
        // "a/" the std::string still holds five characters.
        EXPECT_STREQ(text.c_str(), c.text_after);
        EXPECT_EQ(diagnostics, c.diagnostics);
        for (const auto &[path, mode] : c.modes_after)
            EXPECT_EQ(directory_mode(path), mode) << path;
        // Leaves the temporary directory before tmp goes out of scope at the end of this round.
        ASSERT_EQ(chdir(old_cwd), 0);
    }
}

// Uses the 022 mask from SetUp: the intermediate "x/y" gets 0755, and the given 0700 applies to
// the final "z" alone.
TEST_F(MakeDirectory, AbsolutePathWithParents)
{
    temp_dir tmp;
    std::string text = tmp / "x/y/z";
    EXPECT_EQ(sv_make_directory(text.data(), 0700, MAKE_DIR_PARENTS), 0);
    // Compares the whole std::string, so a separator left overwritten by a null byte would fail
    // here.
    EXPECT_EQ(text, tmp / "x/y/z");
    EXPECT_EQ(directory_mode(tmp / "x/y"), 0755);
    EXPECT_EQ(directory_mode(tmp / "x/y/z"), 0700);
}

} // namespace
