// Lists, paths, strings, numbers, device numbers and mode strings.
#include <gtest/gtest.h>

#include "llist.h"
#include "strutil.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// The null pointer is the empty list, and popping it gives null and leaves it null. llist_add_to
// puts an item in front, so the last one added is popped first; llist_add_to_end keeps the order
// of adding.
TEST(Llist, OrderOfAddAndPop)
{
    llist *list = nullptr;
    EXPECT_EQ(llist_pop(&list), nullptr);
    EXPECT_EQ(list, nullptr);
    // The pops are compared by address, so each item is an array of its own.
    char a[] = "a", b[] = "b";
    llist_add_to(&list, a);
    llist_add_to(&list, b);
    EXPECT_EQ(llist_pop(&list), b);
    EXPECT_EQ(llist_pop(&list), a);
    // The list emptied by the pops is used again without being set up anew.
    llist_add_to_end(&list, a);
    llist_add_to_end(&list, b);
    EXPECT_EQ(llist_pop(&list), a);
    EXPECT_EQ(llist_pop(&list), b);
    EXPECT_EQ(list, nullptr);
}

// The two functions differ in the row "/": the base name is empty, while the nostrip form gives
// the slash itself. For "dir/" both are empty, because a trailing slash is not stripped first.
TEST(Paths, Components)
{
    struct row {
        const char *path, *base, *nostrip;
    };
    const row rows[] = {
        {"/", "", "/"},       {"/abc", "abc", "abc"}, {"dir/", "", ""},
        {"a/b/c", "c", "c"}, {"plain", "plain", "plain"}, {"", "", ""},
    };
    for (const row &r : rows) {
        EXPECT_STREQ(sv_basename(r.path), r.base) << r.path;
        EXPECT_STREQ(sv_get_last_path_component_nostrip(r.path), r.nostrip) << r.path;
    }
}

// The joined path has one slash between its parts however many the two bring along: "dir/" and
// "//f" give "dir/f". A null path counts as an empty one, and both give "/f".
TEST(Paths, Joining)
{
    struct row {
        const char *path, *name, *joined;
    };
    const row rows[] = {
        {"dir", "f", "dir/f"}, {"dir/", "//f", "dir/f"}, {nullptr, "f", "/f"}, {"", "f", "/f"}, {"/", "x", "/x"},
    };
    for (const row &r : rows) {
        char *joined = concat_path_file(r.path, r.name);
        EXPECT_STREQ(joined, r.joined) << (r.path ? r.path : "(null)") << " + " << r.name;
        // The joined string is heap memory that belongs to the caller.
        free(joined);
    }
    // The names "." and ".." are refused with null. The whole name has to match, so "..x" below is
    // joined like any other.
    EXPECT_EQ(concat_subpath_file("d", ".."), nullptr);
    EXPECT_EQ(concat_subpath_file("d", "."), nullptr);
    char *dotdotx = concat_subpath_file("d", "..x");
    EXPECT_STREQ(dotdotx, "d/..x");
    free(dotdotx);
}

TEST(Strings, LastCharAndCopies)
{
    EXPECT_EQ(last_char_is(nullptr, '/'), nullptr);
    EXPECT_EQ(last_char_is("", '/'), nullptr);
    const char *dir = "dir/";
    // The result points into the given string, at the character found, here index 3 of "dir/".
    EXPECT_EQ(last_char_is(dir, '/'), dir + 3);
    EXPECT_EQ(last_char_is("dir", '/'), nullptr);
    EXPECT_NE(last_char_is("a\xff", 0xff), nullptr); // compared as unsigned bytes

    // Room for four bytes holds three characters and the terminator.
    char buffer[4];
    safe_strncpy(buffer, "abcdef", sizeof buffer);
    EXPECT_STREQ(buffer, "abc");
    // With a size of 0 nothing is written, not even a terminator.
    char untouched[2] = {'x', 'y'};
    safe_strncpy(untouched, "abc", 0);
    EXPECT_EQ(untouched[0], 'x');

    // The source starts six bytes into the destination, so the two ranges share a buffer; strcpy
    // is undefined for that.
    char moving[] = "../../name";
    overlapping_strcpy(moving, moving + 6);
    EXPECT_STREQ(moving, "name");
}

// The pointers are compared, so the position counts and not just whether there is a match. In
// "a/.../b/../" the search has to give up on the three dots at offset 1 and find the match at 7.
// In "a/./../" the slash that ends the failed attempt begins the match at 3. An empty needle
// matches at the start.
TEST(Strings, FindSubstringAsStrstr)
{
    const char *const rows[][2] = {
        {"a/../b", "/../"}, {"/../", "/../"}, {"a/..", "/../"}, {"a/.../b/../", "/../"}, {"", "/../"},
        {"abc", ""},        {"", ""},         {"aaab", "aab"},  {"xyz", "xyzw"},        {"a/./../", "/../"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(sv_find_substring(row[0], row[1]), strstr(row[0], row[1])) << row[0] << " / " << row[1];
}

TEST(Numbers, Utoa)
{
    // Zero must still give one digit, the largest 32-bit value needs all ten, and the inner zeros
    // of 1000000000 must be kept.
    EXPECT_STREQ(utoa(0), "0");
    EXPECT_STREQ(utoa(4294967295u), "4294967295");
    EXPECT_STREQ(utoa(1000000000u), "1000000000");
    // The filler shows which bytes were touched. With a room of 3, the digits "12" are stored, the
    // returned end is buffer + 2, and the 'z' there shows that no terminator is added. With a room
    // of 0 the start comes back.
    char buffer[8] = "zzzzzzz";
    char *end = utoa_into(12345, buffer, 3);
    EXPECT_EQ(end, buffer + 2);
    EXPECT_EQ(std::string(buffer, 3), "12z");
    EXPECT_EQ(utoa_into(7, buffer, 0), buffer);
}

// The C library's strtoull is the peer: value, end and errno.
TEST(Numbers, Strtou64AsStrtoull)
{
    // The long rows sit on both sides of the 64-bit limit: 1777777777777777777777 in octal is 2^64
    // - 1 and still fits, 2000000000000000000000 is 2^64 and does not. A minus sign negates the
    // unsigned value, so "-1" gives 2^64 - 1, as in strtoull.
    const struct {
        const char *text;
        unsigned base;
    } rows[] = {
        {"0", 8},       {"777 ", 8},         {"  \t\n12", 8},  {"+17", 8},      {"-1", 8},          {"-0", 10},
        {"", 8},        {"   ", 8},          {"-", 10},        {"+ 5", 10},     {"89", 8},          {"0778", 8},
        {"1777777777777777777777", 8},       {"2000000000000000000000", 8},    {"18446744073709551615", 10},
        {"18446744073709551616", 10},        {"99999999999999999999999", 10},  {"-18446744073709551616", 10},
        {"ffffffffffffffff", 16},            {"FfFf0000ffff0000z", 16},         {"zz", 36},         {"10", 2},
        {"12", 2},      {"0x1f", 16},        {"00000000000000000000000000000000017", 8},         {"7 7", 8},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " base " + std::to_string(row.base));
        // These rows cannot be compared with strtoull, which skips the prefix in base 16 and would
        // read "0x1f" as 31.
        if (std::string(row.text).find('x') != std::string::npos) {
            // No prefixes: "0x1f" is the number 0 followed by "x1f".
            char *end;
            EXPECT_EQ(sv_strtou64(row.text, &end, row.base), 0u);
            EXPECT_EQ(end, row.text + 1);
            continue;
        }
        char *our_end, *their_end;
        errno = 0;
        uint64_t ours = sv_strtou64(row.text, &our_end, row.base);
        // Saved before the library call, which may set errno too.
        int our_errno = errno;
        errno = 0;
        unsigned long long theirs = strtoull(row.text, &their_end, static_cast<int>(row.base));
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(our_end - row.text, their_end - row.text);
        EXPECT_EQ(our_errno, errno);
    }
}

// Strict means that the text must start with a digit: blanks, signs and empty text give UINT32_MAX
// and ERANGE. A number followed by something other than a letter or digit keeps its value and
// reports EINVAL, with the end at that character, so "12:" can be read on from the colon. A letter
// right behind the number, as in "12x", makes it ERANGE.
TEST(Numbers, StrtouStrict)
{
    struct row {
        const char *text;
        uint32_t value;
        int error;
        size_t end_offset;
    };
    // "4294967295" gives the same value as a failure, so errno alone tells them apart. In
    // "4294967296:" the overflow wins over the character that follows.
    const row rows[] = {
        {"", UINT32_MAX, ERANGE, 0},       {"-1", UINT32_MAX, ERANGE, 0},
        {"+1", UINT32_MAX, ERANGE, 0},     {" 1", UINT32_MAX, ERANGE, 0},
        {"12", 12, 0, 2},                  {"12:", 12, EINVAL, 2},
        {"123:abc", 123, EINVAL, 3},       {"12x", UINT32_MAX, ERANGE, 2},
        {"4294967295", UINT32_MAX, 0, 10}, {"4294967296", UINT32_MAX, ERANGE, 10},
        {"4294967296:", UINT32_MAX, ERANGE, 10},
    };
    for (const row &r : rows) {
        char *end = nullptr;
        // No row expects this number, so a success has to store 0 itself.
        errno = 12345;
        EXPECT_EQ(strtou_strict(r.text, &end, 10), r.value) << r.text;
        EXPECT_EQ(errno, r.error) << r.text;
        if (end) {
            EXPECT_EQ(static_cast<size_t>(end - r.text), r.end_offset) << r.text;
        }
    }
}

TEST(Numbers, XatoiPositive)
{
    EXPECT_EQ(xatoi_positive("0"), 0);
    EXPECT_EQ(xatoi_positive("2147483647"), 2147483647);
    errno = EPERM;
    xatoi_positive("5");
    EXPECT_EQ(errno, EPERM); // errno is left as it was
    // 2147483648 is one more than the largest int but fits 32 bits unsigned, so it is reported as
    // out of range. 4294967296 in the list below no longer fits and is reported as an invalid
    // number.
    EXPECT_EXIT(xatoi_positive("2147483648"), testing::ExitedWithCode(1),
                "^strovek: number 2147483648 is not in 0\\.\\.2147483647 range\n$");
    // The expected message is a regular expression, in which a plus sign would mean repetition;
    // the text "+1" therefore gets a backslash in front.
    for (const char *bad : {"4294967296", "", " 1", "+1", "-1", "12a", "\t3"})
        EXPECT_EXIT(xatoi_positive(bad), testing::ExitedWithCode(1),
                    "^strovek: invalid number '" + (bad[0] == '+' ? "\\" + std::string(bad) : std::string(bad)) + "'\n$")
            << bad;
    // Both bounds belong to the range: "ff" in base 16 is 255, the upper bound itself.
    EXPECT_EQ(xparse_uint_range("ff", 16, 0, 255), 255u);
    EXPECT_EXIT(xparse_uint_range("3", 10, 5, 9), testing::ExitedWithCode(1), "number 3 is not in 5..9 range");
}

TEST(Devices, GlibcEncoding)
{
    // Major 8 goes to bits 8 and up, minor 1 to the lowest byte. The high parts are stored apart:
    // bit 12 of the major number lands at bit 44, bit 8 of the minor at bit 20. With all bits set
    // in both, the 64 bits are filled without a gap.
    EXPECT_EQ(sv_makedev(8, 1), 0x801u);
    EXPECT_EQ(sv_makedev(4096, 256), (1ull << 20) | (1ull << 44));
    EXPECT_EQ(sv_makedev(0xffffffffu, 0xffffffffu), ~0ull);
}

TEST(Modes, ModeStrings)
{
    struct row {
        unsigned mode;
        const char *text;
    };
    // The set-id and sticky bits share a place with the execute bit: lower case when execute is
    // set too, upper case when it is not. In 0106654 the owner has 6, giving "rwS", and the group
    // has 5, giving "r-s". A type that is not known, or none at all, is shown as '?'.
    const row rows[] = {
        {0104755, "-rwsr-xr-x"}, {041777, "drwxrwxrwt"}, {0101644, "-rw-r--r-T"}, {0000644, "?rw-r--r--"},
        {0120777, "lrwxrwxrwx"}, {0102745, "-rwxr-Sr-x"}, {0106654, "-rwSr-sr--"}, {0010600, "prw-------"},
        {0020620, "crw--w----"}, {0060660, "brw-rw----"}, {0140755, "srwxr-xr-x"}, {0170000, "?---------"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(sv_mode_string(r.mode), r.text) << std::oct << r.mode;
}

} // namespace

namespace {

// Names as listings and messages show them: GNU tar's escapes, UTF-8 kept.
TEST(PrintableName, EscapesWhatCouldDriveATerminal)
{
    struct name_case {
        std::string name;
        std::string shown;
    };
    // Some literals are split, as in "csi\x9b" "2J", because a hex escape would take in the digit
    // that follows. Backslashes are doubled, so a name that contains the four characters \033 is
    // not shown like one that contains an escape byte.
    const name_case cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"sp ace 'q' \"d\" ?*[]~", "sp ace 'q' \"d\" ?*[]~"},
        {"", ""},
        {"esc\x1b[2Jx", "esc\\033[2Jx"},
        {"title\x1b]0;owned\x07", "title\\033]0;owned\\a"},
        {"two\nlines", "two\\nlines"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"\x01\x06\x0e\x1f", "\\001\\006\\016\\037"},
        {"del\x7f", "del\\177"},
        {"back\\slash", "back\\\\slash"},
        {"\\033", "\\\\033"},
        // C1 controls, standing alone and encoded in UTF-8.
        {"csi\x9b" "2J", "csi\\2332J"},
        {"\x80\x9f", "\\200\\237"},
        {"utf\xc2\x9b" "2J", "utf\\302\\2332J"},
        {"\xc2\x85", "\\302\\205"},
        // Characters from U+00A0 on stay as they are.
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac-\xe2\x82\xac-\xf0\x9f\x98\x80", "caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac-\xe2\x82\xac-\xf0\x9f\x98\x80"},
        {"\xee\x80\x80", "\xee\x80\x80"},
        // Line and paragraph separators.
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\342\\200\\250\\342\\200\\251"},
        // Bytes that begin no well-formed sequence, one escape each.
        {"latin1 caf\xe9", "latin1 caf\\351"},
        {"lone\xc3", "lone\\303"},
        {"cut\xe2\x82", "cut\\342\\202"},
        {"overlong\xc0\xaf\xe0\x80\xaf", "overlong\\300\\257\\340\\200\\257"},
        {"surrogate\xed\xa0\x80", "surrogate\\355\\240\\200"},
        {"past\xf4\x90\x80\x80\xf5\xff", "past\\364\\220\\200\\200\\365\\377"},
        {"\xe6\x97x", "\\346\\227x"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable_name(c.name.c_str(), 0), c.shown);
    }
    // A name shown as it is comes back itself; the two slots hold two names.
    const char *plain = "plain";
    // The pointers are compared: a name that needs no escape is returned without a copy.
    EXPECT_EQ(printable_name(plain, 1), plain);
    const char *first = printable_name("a\n", 0);
    // The temporary string is gone at the end of this statement, so the result must live in the
    // slot. 5000 escape bytes grow to 20000 characters, and the name in slot 0 must survive that.
    const char *second = printable_name(std::string(5000, '\x1b').c_str(), 1);
    EXPECT_STREQ(first, "a\\n");
    EXPECT_EQ(std::string(second), [] {
        std::string s;
        for (int i = 0; i < 5000; i++)
            s += "\\033";
        return s;
    }());
    // A caller may print a name in a message before the text of errno, so errno has to outlast the
    // call, even for a name that grows to 40000 characters.
    errno = ENOSPC;
    printable_name(std::string(20000, '\n').c_str(), 0);
    EXPECT_EQ(errno, ENOSPC);
}

} // namespace
