// A tree whose paths run to thousands of characters: created, listed and
// extracted again, the same as Debian's tar sees it.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creation and extraction are checked separately: Debian's tar lists the archive written here, and
// the tar under test unpacks the one Debian's wrote, so matching mistakes in writer and reader
// cannot cancel out.
TEST(TarDeepTree, LongPathsRoundTrip)
{
    temp_dir dir;
    std::string path = dir / "deep";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    for (int level = 0; level < 150; level++) {
        write_file(path + "/data.txt", "level " + std::to_string(level) + "\n");
        ASSERT_EQ(symlink("data.txt", (path + "/link").c_str()), 0);
        // Each level adds 22 bytes, a slash and 21 characters, so 150 levels add 3300; path is
        // absolute and must stay below Linux's 4096-byte PATH_MAX for these calls to work.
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
    // Compared unsorted, so member order must agree too.
    EXPECT_EQ(ours_listed.out, peer_listed.out);

    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    run_result extracted = run_applet("tar", {"-xf", "../peer.tar"}, {.cwd = dir / "x"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // Extraction is judged without owners or times; the verbose listings above compare those for
    // creation alone.
    tree_options shape{.owners = false, .times = false};
    EXPECT_EQ(describe_tree(dir / "x/deep", shape), describe_tree(dir / "deep", shape));
}

} // namespace
