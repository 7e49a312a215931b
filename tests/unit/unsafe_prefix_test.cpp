// Removing unsafe leading parts from member names, and its one warning.
#include <gtest/gtest.h>

#include "archive.h"

#include <string.h>
#include <string>

namespace {

struct prefix_case {
    const char *name;
    const char *kept;
};

TEST(UnsafePrefix, KeptParts)
{
    const prefix_case cases[] = {
        {"etc/x", "etc/x"},
        {"/etc/x", "etc/x"},
        {"//x", "x"},
        {"../../x", "x"},
        {"a/../b", "b"},
        {"a/b/../../c", "c"},
        {"/../x", "x"},
        {"a/b/..", "a/b/.."}, // ends inside the current directory
        {"a/..", "a/.."},
        {"./x", "./x"},
        {".", "."},
        {"...", "..."},
        {"..x/y", "..x/y"},
        {"a/..b/c", "a/..b/c"},
        {"/", ""},
        {"../", ""},
        // Whatever would still climb to the parent goes as well.
        {"..", ""},
        {"a/../..", ""},
        {"./..", ""},
        {".//..", ""},
        {"././..", ""},
        {"/..", ""},
    };
    testing::internal::CaptureStderr(); // the one warning, from whichever case
    for (const prefix_case &c : cases) {
        const char *kept = strip_unsafe_prefix(c.name);
        EXPECT_STREQ(kept, c.kept) << c.name;
        // A pointer into the same text.
        EXPECT_TRUE(kept >= c.name && kept <= c.name + strlen(c.name)) << c.name;
    }
    testing::internal::GetCapturedStderr();
}

TEST(UnsafePrefix, WarnsOncePerProcess)
{
    unsafe_prefix_warned = false;
    testing::internal::CaptureStderr();
    strip_unsafe_prefix("plain/name");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(unsafe_prefix_warned);

    testing::internal::CaptureStderr();
    strip_unsafe_prefix("a/../../b");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "strovek: removing leading 'a/../../' from member names\n");

    testing::internal::CaptureStderr();
    strip_unsafe_prefix("/etc");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(unsafe_prefix_warned);
}

} // namespace
