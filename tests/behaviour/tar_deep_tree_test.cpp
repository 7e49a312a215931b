// A tree whose paths run to thousands of characters: created, listed and
// extracted again, the same as Debian's tar sees it; and a tree 1,500
// directories deep, walked and extracted with 16 descriptors.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds two deep trees and takes Debian's tar as the reference for both. Our archive and
// Debian's, made from the same tree, must list alike under Debian's tar; our tar then unpacks
// Debian's archive and the result is compared with the source. The first tree has long names, the
// second many more levels, and our programs handle that one from a shell that caps their
// descriptors, ending with a recursive chown.
TEST(TarDeepTree, LongPathsRoundTrip)
{
    temp_dir dir;
    std::string path = dir / "deep";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    for (int level = 0; level < 150; level++) {
        write_file(path + "/data.txt", "level " + std::to_string(level) + "\n");
        ASSERT_EQ(symlink("data.txt", (path + "/link").c_str()), 0);
        // Adding 1000 keeps the number at four digits, so each level adds 22 characters and 150
        // levels add 3300: past the 3000 checked below, yet short of Linux's 4096-byte limit for
        // the absolute paths used here.
        path += "/a-directory-name-" + std::to_string(1000 + level);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    ASSERT_GT(path.size(), 3000u);
    run_result created = run_applet("tar", {"-cf", "ours.tar", "deep"}, {.cwd = dir.path()});
    ASSERT_EQ(created.status, 0) << created.err;
    run_result peer = run_program({"tar", "-cf", dir / "peer.tar", "-C", dir.path(), "deep"});
    ASSERT_EQ(peer.status, 0) << peer.err;
    run_result ours_listed = run_program({"tar", "-tvf", dir / "ours.tar"}, {.env = {"TZ=UTC"}});
    run_result peer_listed = run_program({"tar", "-tvf", dir / "peer.tar"}, {.env = {"TZ=UTC"}});
    EXPECT_EQ(ours_listed.status, 0) << ours_listed.err;
    EXPECT_EQ(ours_listed.out, peer_listed.out);

    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    // Debian's archive is unpacked, not ours, so a mistake in writing cannot be hidden by the same
    // mistake in reading.
    run_result extracted = run_applet("tar", {"-xf", "../peer.tar"}, {.cwd = dir / "x"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    tree_options shape{.owners = false, .times = false};
    EXPECT_EQ(describe_tree(dir / "x/deep", shape), describe_tree(dir / "deep", shape));
}

// An applet started by the shell with at most 16 open descriptors.
run_result run_with_few_descriptors(const std::string &applet, const std::string &args, const std::string &dir)
{
    // The limit set in the shell is inherited through exec. Standard input, output and error take
    // three of the 16, so a walk that held one descriptor per level would run out after about 13.
    // The arguments are pasted in unquoted for the shell to split.
    return run_shell("ulimit -n 16; exec " + applet_command(applet, dir) + " " + args, {.cwd = dir});
}

TEST(TarDeepTree, AnyDepthWithFewDescriptors)
{
    constexpr int depth = 1500;
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "deep").c_str(), 0755), 0);
    int fd = open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; level++) {
        int file = openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "x", 1), 1);
        close(file);
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        // The child is opened before its parent is closed, since openat needs the parent; the loop
        // holds at most two directories at a time.
        int inner = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(inner, 0);
        close(fd);
        fd = inner;
    }
    close(fd);
    run_result peer = run_program({"tar", "-cf", dir / "peer.tar", "-C", dir.path(), "deep"});
    ASSERT_EQ(peer.status, 0) << peer.err;
    run_result peer_listed = run_program({"tar", "-tvf", dir / "peer.tar"}, {.env = {"TZ=UTC"}});
    ASSERT_EQ(peer_listed.status, 0);

    run_result created = run_with_few_descriptors("tar", "-cf ours.tar deep", dir.path());
    ASSERT_EQ(created.status, 0) << created.err;
    run_result ours_listed = run_program({"tar", "-tvf", dir / "ours.tar"}, {.env = {"TZ=UTC"}});
    EXPECT_EQ(ours_listed.status, 0) << ours_listed.err;
    EXPECT_EQ(ours_listed.out, peer_listed.out);

    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    run_result extracted = run_with_few_descriptors("tar", "-xf peer.tar -C x", dir.path());
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    tree_options shape{.owners = false, .times = false};
    EXPECT_EQ(describe_tree(dir / "x/deep", shape), describe_tree(dir / "deep", shape));

    // Every entry changes hands (as root; a normal user gives them to itself).
    std::string owner = geteuid() == 0 ? "65534:65534" : std::to_string(getuid());
    run_result changed = run_with_few_descriptors("chown", "-R " + owner + " x/deep", dir.path());
    EXPECT_EQ(changed.status, 0) << changed.err;
    if (geteuid() == 0) {
        // Prints entries whose owner or group still differs, so empty output means chown reached
        // the whole tree.
        run_result others = run_program({"find", dir / "x/deep", "!", "-user", "65534", "-o", "!", "-group", "65534"});
        EXPECT_EQ(others.status, 0);
        EXPECT_EQ(others.out, "");
    }
}

} // namespace
