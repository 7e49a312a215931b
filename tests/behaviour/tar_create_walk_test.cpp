// What tar -c makes of the entries its walk reaches: the member names when
// the starting path has a leading part to remove (every entry below it loses
// the same part, however deep), and the files it cannot read among those it
// can.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TarCreateWalk, EntriesBelowAnUnsafeStartLoseTheSameLeadingPart)
{
    temp_dir dir;
    std::string work = dir / "w";
    for (const char *sub : {"", "/d", "/d/e", "/d/e/g"})
        ASSERT_EQ(mkdir((work + sub).c_str(), 0755), 0);
    write_file(work + "/d/e/g/f", "x");
    std::string absolute = work.substr(1);
    struct row {
        std::string operand, members, err;
    } rows[] = {
        {"d", "d/\nd/e/\nd/e/g/\nd/e/g/f\n", ""},
        {"../w/d", "w/d/\nw/d/e/\nw/d/e/g/\nw/d/e/g/f\n", "tar: removing leading '../' from member names\n"},
        {"d/e/../e", "e/\ne/g/\ne/g/f\n", "tar: removing leading 'd/e/../' from member names\n"},
        // The starting path keeps its name; what lies below it does not.
        {"d/e/..", "d/e/../\ne/\ne/g/\ne/g/f\n", "tar: removing leading 'd/e/../' from member names\n"},
        {"..//w/./d/e/..", "w/./d/e/../\ne/\ne/g/\ne/g/f\n", "tar: removing leading '..//' from member names\n"},
        {"d/e/../e/../e/", "e/\ne/g/\ne/g/f\n", "tar: removing leading 'd/e/../e/../' from member names\n"},
        {"/.." + work + "/d", absolute + "/d/\n" + absolute + "/d/e/\n" + absolute + "/d/e/g/\n" + absolute + "/d/e/g/f\n",
         "tar: removing leading '/../' from member names\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.operand);
        run_result created = run_applet("tar", {"-cf", dir / "a.tar", r.operand}, {.cwd = work});
        EXPECT_EQ(created.status, 0);
        EXPECT_EQ(created.err, r.err);
        run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, r.members);
    }
}

// As an ordinary user: an unreadable file and an unreadable directory are
// reported, the files around them stored whole, and the run fails. Debian's
// tar leaves the directory it cannot read out; ours stores its member (its
// header was written when it was examined) and then reports it.
TEST(TarCreateWalk, UnreadableEntriesAreReportedAndTheRestStored)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    temp_dir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string top = dir / "d";
    for (const char *sub : {"", "/sub"})
        ASSERT_EQ(mkdir((top + sub).c_str(), 0755), 0);
    for (const char *name : {"a", "secret", "z", "sub/f"})
        write_file(top + "/" + name, std::string("in ") + name);
    ASSERT_EQ(chmod((top + "/secret").c_str(), 0), 0);
    ASSERT_EQ(chmod((top + "/sub").c_str(), 0), 0);
    run_result created = run_applet("tar", {"--sort=name", "-cf", "a.tar", "d"}, {.cwd = dir.path(), .as_nobody = true});
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.err, "tar: can't open 'd/secret': Permission denied\n"
                           "tar: d/sub: Permission denied\n"
                           "tar: error exit delayed from previous errors\n");
    run_result extracted = run_program({"tar", "-xOf", dir / "a.tar", "d/a", "d/z"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "in ain z");
    EXPECT_EQ(run_program({"tar", "-tf", dir / "a.tar"}).out, "d/\nd/a\nd/sub/\nd/z\n");
}

} // namespace
