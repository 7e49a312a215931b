// The small routines in place of the C library's mkstemp.
#include <gtest/gtest.h>

#include "plain_calls.h"
#include "temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Mkstemp, NewFilesOnlyUnderFreshNames)
{
    temp_dir dir;
    std::string prefix = dir.path() + "/.gz";
    std::set<std::string> names;
    for (int i = 0; i < 200; i++) {
        // The call writes the chosen name into this buffer, so each turn needs a new template; a
        // used one no longer ends in the six X.
        std::string name = prefix + "XXXXXX";
        int fd = sv_mkstemp(name.data());
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(name.size(), prefix.size() + 6);
        EXPECT_NE(name.substr(prefix.size()), "XXXXXX");
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        // The mask keeps the set-id and sticky bits too, so a stray one would fail the comparison.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
        close(fd);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST(Mkstemp, NameWithoutSixXIsRefused)
{
    temp_dir dir;
    // Five X are one too few, and in "XXXXXXa" the six are there but not at the end.
    for (std::string tail : {"", "XXXXX", "XXXXXXa", "abc"}) {
        std::string name = dir.path() + "/t" + tail;
        std::string before = name;
        // Cleared each turn, or EINVAL left by the previous tail would pass for this one's.
        errno = 0;
        EXPECT_EQ(sv_mkstemp(name.data()), -1) << tail;
        EXPECT_EQ(errno, EINVAL) << tail;
        EXPECT_EQ(name, before);
    }
}

} // namespace
