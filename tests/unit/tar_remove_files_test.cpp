// Removing a stored file: only the file that was stored goes, never what
// has been put at its name since.
#include <gtest/gtest.h>

#include "files.h"
#include "tar_create.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct removal_fixture {
    temp_dir dir;
    tar_options options{};
    archive_writer writer{};
    int dir_fd = -1;

    removal_fixture()
    {
        writer.out_fd = -1; // nothing buffered to write out
        writer.options = &options;
        dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    }
    ~removal_fixture() { close(dir_fd); }

    int remove(const char *name, const struct stat &stored)
    {
        return remove_stored_file(&writer, (dir / name).c_str(), &stored, walk_location{dir_fd, name});
    }
};

struct stat stat_of(const std::string &path)
{
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(TarRemoveFiles, OnlyTheFileStoredGoes)
{
    removal_fixture f;
    write_file(f.dir / "kept", "x");
    write_file(f.dir / "gone", "x");
    ASSERT_EQ(mkdir((f.dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("gone", (f.dir / "l").c_str()), 0);
    struct stat file = stat_of(f.dir / "gone"), dir = stat_of(f.dir / "d"), link = stat_of(f.dir / "l");
    EXPECT_EQ(f.remove("l", link), 1);
    EXPECT_TRUE(path_exists(f.dir / "gone")) << "the link's target went";
    EXPECT_EQ(f.remove("gone", file), 1);
    EXPECT_EQ(f.remove("d", dir), 1);
    EXPECT_FALSE(path_exists(f.dir / "gone") || path_exists(f.dir / "d") || path_exists(f.dir / "l"));

    // Put in the place of what was stored: another file, a link to the file
    // stored, another directory; each stays.
    write_file(f.dir / "a", "stored");
    struct stat stored = stat_of(f.dir / "a");
    ASSERT_EQ(rename((f.dir / "a").c_str(), (f.dir / "b").c_str()), 0);
    write_file(f.dir / "a", "swapped");
    EXPECT_EQ(f.remove("a", stored), 0);
    EXPECT_EQ(read_file(f.dir / "a"), "swapped");
    ASSERT_EQ(unlink((f.dir / "a").c_str()), 0);
    ASSERT_EQ(symlink("b", (f.dir / "a").c_str()), 0);
    EXPECT_EQ(f.remove("a", stored), 0);
    EXPECT_EQ(read_file(f.dir / "b"), "stored");
    ASSERT_EQ(mkdir((f.dir / "d").c_str(), 0755), 0);
    struct stat stored_dir = stat_of(f.dir / "d");
    ASSERT_EQ(rename((f.dir / "d").c_str(), (f.dir / "e").c_str()), 0);
    ASSERT_EQ(mkdir((f.dir / "d").c_str(), 0755), 0);
    EXPECT_EQ(f.remove("d", stored_dir), 0);
    EXPECT_TRUE(path_exists(f.dir / "d"));
}

} // namespace
