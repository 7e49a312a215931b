// The pattern language of tar's names, and its two uses: exclude patterns
// and member operands.
#include <gtest/gtest.h>

#include "name_selection.h"
#include "pattern_match.h"

#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

struct match_case {
    const char *pattern;
    const char *text;
    bool matches;
};

// Each row is also put to the C library's fnmatch without flags, the
// meaning the matcher replaces: '*' and '?' match '/' and a leading '.'.
const match_case wildcard_cases[] = {
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "abcd", false},
    {"abcd", "abc", false},
    {"*", "", true},
    {"*", "a/b/.c", true},
    {"a*", "a", true},
    {"*c", "abc", true},
    {"*c", "abd", false},
    {"a*b*c", "axxbyybzc", true},
    {"a*b*c", "axxbyybz", false},
    {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}, // backtracking stays bounded
    {"?", "/", true},
    {"a?c", "a/c", true},
    {"??", "a", false},
    {"*/x", "p/q/x", true},
    {"p*x", "p/src/x.o", false},
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[a-c]x", "bx", true},
    {"[!a-c]", "d", true},
    {"[!a-c]", "b", false},
    {"[^a]", "b", true},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"[/]", "/", true},
    {"[", "[", true},    // no closing ']': an ordinary '['
    {"[ab", "[ab", true},
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"\\a", "a", true},
    {"[\\]]", "]", true},
    {"*.o", ".o", true},
    {"\xe9*", "\xe9t\xe9", true}, // bytes above 127 compare as bytes
    {"[\xe0-\xef]", "\xe9", true},
    {"[[:digit:]]x", "7x", true},
    {"[[:digit:]]", "a", false},
    {"[![:alpha:]]", "1", true},
    {"[![:alpha:]]", "b", false},
    {"[[:alpha:][:digit:]_]", "_", true},
    {"[[:upper:]]", "a", false},
    {"[[:lower:]]", "a", true},
    {"[[:space:]]", "\t", true},
    {"[[:xdigit:]]", "F", true},
    {"[[:punct:]]", "/", true},
    {"[[:alpha:]]", "\xe9", false}, // ASCII, as the C locale has it
    {"[]-a]", "^", true},             // ']' first, then a range from it
    // A class name that is no class (the empty one too) ends what the set
    // holds: the members before it count, and a complement holds nothing.
    {"[[::]]", ":", false},
    {"[[::]]", "]", false},
    {"[[::]]", "[]", false},          // its ']' is no end of the set
    {"[a[::]]", "a", true},
    {"[[::]a]", "a", false},
    {"[![::]]", "x", false},
    {"[!x[::]]", "y", false},
    {"[[:digit:][::]]", "1", true},
    {"[[::][:digit:]]", "1", false},
    // A class name as a range's end ends the set as an unknown class does;
    // a "[:" that is no class name is a '[' there.
    {"[a-[:digit:]]", "a", false},
    {"[a-[:digit:]]", ":", false},
    {"[ba-[:digit:]]", "b", true},
    {"[!a-[:digit:]]", "x", false},
    {"[a-[:x]", "x", true},
    {"*[b[::]]*", "ab", true},        // one position failing is no failure of the whole
    {"[[:z:]]", "z]", true},          // 'z' and capitals make no class name:
    {"[[:Alpha:]]", "A]", true},      // the '[' is a member
};

TEST(PatternMatch, WildcardsAsFnmatchWithoutFlags)
{
    for (const match_case &c : wildcard_cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text, strlen(c.text)), c.matches) << c.pattern << " " << c.text;
        EXPECT_EQ(fnmatch(c.pattern, c.text, 0) == 0, c.matches) << "fnmatch: " << c.pattern << " " << c.text;
    }
}

TEST(PatternMatch, LengthBoundsTheText)
{
    EXPECT_TRUE(wildcard_match("ab", "abc", 2));
    EXPECT_FALSE(wildcard_match("abc", "abc", 2));
    EXPECT_TRUE(wildcard_match("a*", "abc", 1));
    EXPECT_FALSE(has_wildcards("plain/name.c"));
    for (const char *p : {"a*", "?", "[x]", "a\\b"})
        EXPECT_TRUE(has_wildcards(p)) << p;
}

// GNU tar's default meaning of an exclude pattern, as its listings of the
// same names show it.
TEST(PatternMatch, ExcludePatterns)
{
    const match_case cases[] = {
        {"etc", "etc", true},
        {"etc", "proj/etc", true},          // a trailing run
        {"etc", "proj/etc/x", true},        // with what lies below
        {"etc", "proj/etcetera", false},
        {"etc", "proj/my-etc", false},
        {"proj/etc", "top/proj/etc/x", true},
        {"roj/etc", "proj/etc", false},     // runs start at a component
        {"*.o", "a/b/x.o", true},
        {"*.o", "a/x.o/y", true},
        {"p*x", "proj/etc/x", true},        // '*' matches '/'
        {"p*x", "proj/src/x.o", false},     // the match ends at a component
        {"*c/x*", "proj/src/x.o", true},
        {"*/x", "proj/etc/x", true},
        {"etc/", "proj/etc", false},        // a trailing '/' matches no name
        {"etc/", "proj/etc/x", false},
        {"etc/*", "proj/etc/x", true},
        {"etc", "proj/etc/", true},         // a directory member's '/' is no part of its name
        {"/etc", "etc/x", true},            // leading '/'s go, all of them
        {"///etc", "a/etc", true},
        {"/", "etc", false},
        {"", "etc", false},                 // an empty pattern matches nothing
        {"*", "etc", true},
    };
    for (const match_case &c : cases)
        EXPECT_EQ(exclude_pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

// A member operand matches as many leading components as it has.
TEST(PatternMatch, MemberOperands)
{
    const match_case cases[] = {
        {"a", "a", true},
        {"a", "a/x/y", true},
        {"a", "ab", false},
        {"a", "b/a", false},
        {"a", "a/", true},
        {"*.txt", "x.txt", true},
        {"*.txt", "dir/x.txt", false}, // cut to "dir" before matching
        {"dir/*.c", "dir/a.c", true},
        {"dir/*.c", "dir/x.c/y", true},
        {"dir/*.c", "dir/sub/a.c", false},
        {"a/b", "a/b", true},
        {"a/b", "a", false},
        {"d*", "dir/x", true},
    };
    for (const match_case &c : cases)
        EXPECT_EQ(member_operand_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

// The selection finds the first name that selects a member, and marks every
// one that does, literal and wildcard names alike.
TEST(NameSelection, FirstSelectingNameAndFoundMarks)
{
    name_selection names;
    select_init(&names);
    select_add_name(&names, "src/sub");
    select_add_directory(&names, "d1");
    select_add_name(&names, "src");
    select_add_name(&names, "s*");
    select_add_name(&names, "other");
    select_add_name(&names, "src/sub");
    select_add_name(&names, "*.c");
    select_add_exclude(&names, "other");
    select_index_names(&names);

    EXPECT_FALSE(names.names[5].found);
    EXPECT_EQ(select_member(&names, "src/y.c"), 1);
    EXPECT_TRUE(names.names[5].found); // the whole name of a member taken
    EXPECT_EQ(select_member(&names, "src/sub/z"), 0);
    EXPECT_EQ(select_member(&names, "none"), -1);
    EXPECT_EQ(select_member(&names, "sr"), 2);
    for (uint32_t i : {0u, 1u, 2u, 4u})
        EXPECT_TRUE(names.names[i].found) << i;
    EXPECT_FALSE(names.names[3].found);
    EXPECT_EQ(names.names[0].directory, 0u);
    EXPECT_EQ(names.names[1].directory, 1u);
    EXPECT_EQ(select_first_missing(&names), nullptr); // "other" is excluded
    EXPECT_TRUE(select_excludes(&names, "x/other/y"));

    free(names.names);
    free(names.directories);
    free(names.buckets);
    free(names.wildcard_names);
    while (llist_pop(&names.excludes)) {
    }
}

} // namespace
