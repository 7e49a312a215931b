// The one spelling extraction gives a member path.
#include <gtest/gtest.h>

#include "archive.h"

#include <stdlib.h>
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

// Components are counted on the one spelling, so no spelling of a name
// keeps a component that climbs or hides one.
TEST(MemberPath, StripComponentsCountsTheOneSpelling)
{
    struct strip_case {
        const char *path;
        unsigned count;
        const char *kept; // null: nothing left
    };
    const strip_case cases[] = {
        {"a/b/c", 1, "b/c"},
        {"a/b/c", 2, "c"},
        {"a/b/c", 3, nullptr},
        {"a/b/c", 4, nullptr},
        {"a//b", 1, "b"},
        {"./a/./b/", 1, "a/b"}, // "." counts, as GNU counts it
        {"./a", 1, "a"},
        {"a/./b/c", 2, "b/c"},
        {"./", 1, nullptr},
        {".//x/y", 1, "x/y"},
        {"/ok/keep", 1, "keep"},
        {"a/./../b/c", 1, "c"},
        {"a/b/../../c/d", 1, "d"},
        {"x/..", 0, nullptr},
        {"a/b/..", 1, nullptr},
        {"a/.b/..c", 2, "..c"},
        {"d/", 1, nullptr},
        {"a", 0, "a"},
    };
    for (const auto &c : cases) {
        char *kept = strip_member_components(c.path, c.count);
        if (c.kept)
            EXPECT_STREQ(kept, c.kept) << c.path << " " << c.count;
        else
            EXPECT_EQ(kept, nullptr) << c.path << " " << c.count;
        free(kept);
    }
}

} // namespace
