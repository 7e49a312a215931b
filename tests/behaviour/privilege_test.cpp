// A set-user-ID installation gives an applet no extra rights for a non-root user.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As root, installs a set-user-ID copy of the executable, then has an unprivileged user extract an
// archive with it. The owner of the extracted file shows which user ID the applet was using when
// it created the file.
TEST(Privileges, SetUidRootCopyRunsAsTheRealUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a set-user-ID copy";
    if (under_emulator())
        GTEST_SKIP() << "an emulated executable cannot be set-user-ID";
    temp_dir dir;
    // A directory anyone may enter, holding a set-user-ID root copy.
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(run_program({"cp", strovek_path(), dir / "tar"}).status, 0);
    // The owner is set before the mode because Linux clears the set-user-ID bit on chown, even for
    // root.
    ASSERT_EQ(chown((dir / "tar").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((dir / "tar").c_str(), 04755), 0);
    write_file(dir / "f", "data");
    ASSERT_EQ(run_program({"tar", "-cf", dir / "a.tar", "-C", dir.path(), "f"}).status, 0);
    chmod((dir / "a.tar").c_str(), 0644);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
    // The umask trims the mode given to mkdir (022 would leave 0755), and nobody must be able to
    // write here.
    chmod((dir / "out").c_str(), 0777);

    run_result r = run_program({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", dir / "tar", "-xf",
                                dir / "a.tar", "-C", dir / "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "out/f").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "the applet kept the set-user-ID root rights";
    EXPECT_EQ(st.st_uid, 65534u);
}

} // namespace
