// The one spelling extraction gives a member path.
#include <gtest/gtest.h>

#include "archive.h"

#include <string.h>
#include <string>

namespace {

TEST(MemberPath, OneSpellingPerEntry)
{
    const struct {
        const char *path;
        const char *normal;
    } cases[] = {
        {"a", "a"},
        {"a/b/c", "a/b/c"},
        {"pl/", "pl"},
        {"pl//", "pl"},
        {"pl/.", "pl"},
        {"pl/./", "pl"},
        {"pl/.//.", "pl"},
        {"./pl", "pl"},
        {".//pl", "pl"},
        {"a/./b", "a/b"},
        {"a//b", "a/b"},
        {"a/.b/..c/...", "a/.b/..c/..."}, // dotted names are names
        {"a/b/..", "a"},
        {"a/b/../c", "a/c"},
        {"a/..", ""},
        {".", ""},
        {"./", ""},
        {".//./", ""},
        {"", ""},
        // Nothing before the ".." to take back: the path would leave.
        {"..", ""},
        {"a/../..", ""},
        {"a/../../b", ""},
    };
    for (const auto &c : cases) {
        std::string text = c.path;
        size_t length = normalise_member_path(text.data());
        EXPECT_STREQ(text.c_str(), c.normal) << c.path;
        EXPECT_EQ(length, strlen(c.normal)) << c.path;
    }
}

} // namespace
