// Id-to-name lookups: the cache's growth, cutting and reuse, and the real
// user and group databases with their decimal fall-back.
#include <gtest/gtest.h>

#include "ids.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>

namespace {

int conversions;

// Counts its calls; id 99 has a name of 30 characters.
const char *fake_name(uint32_t id)
{
    static std::string text;
    conversions++;
    text = id == 99 ? "abcdefghijklmnopqrstuvwxyz0123" : "name" + std::to_string(id);
    return text.c_str();
}

TEST(IdNameCache, ConvertsEachIdOnceAndKeepsEntriesAcrossGrowth)
{
    struct lookup {
        uint32_t id;
        const char *name;
        int conversions_after;
    };
    // Nine distinct ids take the array through two growth steps; the repeats
    // after each step read entries that were moved.
    const lookup lookups[] = {
        {7, "name7", 1},  {7, "name7", 1},  {0, "name0", 2}, {99, "abcdefghijklmnopqrstuvwxyz0", 3},
        {3, "name3", 4},  {4, "name4", 5},  {7, "name7", 5}, {99, "abcdefghijklmnopqrstuvwxyz0", 5},
        {5, "name5", 6},  {6, "name6", 7},  {8, "name8", 8}, {9, "name9", 9},
        {0, "name0", 9},  {9, "name9", 9},  {4294967295u, "name4294967295", 10},
    };
    id_name_cache cache{};
    conversions = 0;
    for (const lookup &l : lookups) {
        SCOPED_TRACE(l.id);
        EXPECT_STREQ(cached_id_name(&cache, l.id, fake_name), l.name);
        EXPECT_EQ(conversions, l.conversions_after);
    }
    EXPECT_EQ(cache.count, 10);
    for (int i = 0; i < cache.count; i++)
        for (int j = i + 1; j < cache.count; j++)
            EXPECT_NE(cache.entries[i].id, cache.entries[j].id);
    free(cache.entries);
}

bool have_databases()
{
    return getpwuid(0) != nullptr && getgrgid(0) != nullptr;
}

// An id that neither database knows, from the top of the range downwards.
uint32_t unknown_id()
{
    uint32_t id = 2147483000u;
    while (getpwuid(id) || getgrgid(id))
        id++;
    return id;
}

TEST(IdNames, DatabaseNamesAndDecimalFallBack)
{
    if (!have_databases())
        GTEST_SKIP() << "no user and group databases reachable";
    uint32_t unknown = unknown_id();
    std::string digits = std::to_string(unknown);

    EXPECT_STREQ(uid2uname_utoa(0), "root");
    EXPECT_STREQ(gid2group_utoa(0), "root");
    EXPECT_EQ(uid2uname_utoa(unknown), digits);
    EXPECT_EQ(gid2group_utoa(unknown), digits);

    EXPECT_STREQ(get_cached_username(0), "root");
    EXPECT_STREQ(get_cached_groupname(0), "root");
    const char *user = get_cached_username(unknown);
    EXPECT_EQ(user, digits);
    // A hit hands back the cached entry itself, not a fresh conversion.
    EXPECT_EQ(get_cached_username(unknown), user);
    EXPECT_EQ(get_cached_groupname(unknown), digits);
    EXPECT_STREQ(get_cached_username(0), "root");
}

} // namespace
