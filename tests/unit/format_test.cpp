// Our own text formatter against the C library's printf (whichever of the two
// the build formats with), and the per-cent text.
#include <gtest/gtest.h>

#include "format.h"
#include "strutil.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

// Holds the formatter to the C library's output by running one format and argument list through
// both and comparing the strings. Three variadic wrappers feed the tests: one returns the
// formatter's full text, one exposes its buffer and size limit, and one returns what vasprintf
// makes. The full text takes two passes, the first with no buffer to learn the length, the second
// to fill a string of that length. Later tests cover truncation, unsupported conversions, stream
// output and the percentage text, which is compared with snprintf on a double.
std::string ours(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result(sv_own_vformat(nullptr, 0, format, args), '\0');
    sv_own_vformat(result.data(), result.size() + 1, format, args);
    va_end(args);
    return result;
}

// Returns the length of the whole text even when size cuts it short, so a test can check the count
// and the buffer separately.
size_t own_format(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = sv_own_vformat(buf, size, format, args);
    va_end(args);
    return length;
}

std::string theirs(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int length = vasprintf(&text, format, args);
    va_end(args);
    // On failure there is no text to read, so a marker stands in and the comparison can report a
    // mismatch.
    std::string result = length >= 0 ? text : "(failed)";
    free(text);
    return result;
}

// The arguments are expanded twice, once per formatter, so they must have no side effects.
#define SAME_AS_PRINTF(...) EXPECT_EQ(ours(__VA_ARGS__), theirs(__VA_ARGS__)) << #__VA_ARGS__

TEST(Format, ConversionsAsPrintfWritesThem)
{
    SAME_AS_PRINTF("plain text, 100%% sure");
    // A negative '*' width means left alignment: -5 with "ab" gives "ab" and three spaces.
    SAME_AS_PRINTF("[%s] [%8s] [%-8s] [%.2s] [%.*s] [%*s] [%-*s|]", "abc", "abc", "abc", "abc", 10, "abc", -5, "ab", 4, "x");
    SAME_AS_PRINTF("[%s]", "");
    SAME_AS_PRINTF("%c%c [%3c] [%-3c]", 'o', 'k', 'x', 'y');
    SAME_AS_PRINTF("%d %d %d %i %d", 0, -1, INT_MAX, INT_MIN, 42);
    SAME_AS_PRINTF("%ld %lld %lld %jd %zd %td", LONG_MIN, LLONG_MIN, LLONG_MAX, INTMAX_MIN, static_cast<ssize_t>(-7),
                   static_cast<ptrdiff_t>(-9));
    SAME_AS_PRINTF("%u %lu %llu %zu %ju", UINT_MAX, ULONG_MAX, ULLONG_MAX, SIZE_MAX, UINTMAX_MAX);
    // The length modifiers narrow the promoted ints: 300 prints as 44, 200 as -56, 70000 as 4464
    // and 40000 as -25536.
    SAME_AS_PRINTF("%hhu %hhd %hu %hd", 300, 200, 70000, 40000);
    SAME_AS_PRINTF("%x %X %o %llx %llo %x", 0xbeefu, 0xbeefu, 0755u, ULLONG_MAX, ULLONG_MAX, 0u);
    // Widths and padding of the listing lines, and their overflow.
    SAME_AS_PRINTF("%4u-%02u-%02u %02u:%02u:%02u", 1970u, 1u, 2u, 3u, 4u, 59u);
    SAME_AS_PRINTF("[%9llu] [%19llu] [%02u] [%4u]", 123456789012ULL, ULLONG_MAX, 123u, 12345u);
    // Zero padding goes after the sign (-42 gives "-0042"), and '-' overrides '0'.
    SAME_AS_PRINTF("[%05d] [%-5d] [%5d] [%-05d] [%0*d] [%*d]", -42, -42, -42, 42, 6, -3, -4, 7);
    // Precision zero prints nothing for the value 0, and a precision cancels the '0' flag:
    // "%05.3d" of 7 gives two spaces and "007".
    SAME_AS_PRINTF("[%.3u] [%.0u] [%.0d] [%5.3d] [%05.3d] [%.0x]", 7u, 0u, 0, -7, 7, 0u);
}

TEST(Format, BufferLimitAndLength)
{
    char buf[8];
    // "abcdef-12345" has 12 characters; eight bytes hold seven of them and the terminator.
    EXPECT_EQ(own_format(buf, sizeof buf, "%s-%u", "abcdef", 12345u), 12u);
    EXPECT_STREQ(buf, "abcdef-");
    // A marker that shows size 0 writes nothing, not even a terminator.
    buf[0] = 'x';
    EXPECT_EQ(own_format(buf, 0, "%s", "abc"), 3u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(own_format(buf, 1, "%s", "abc"), 3u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(own_format(nullptr, 0, "%*s", 1000, ""), 1000u);
    // A text as long as the buffer: cut one byte short, nothing written past it.
    char guarded[8] = "0123456";
    EXPECT_EQ(own_format(guarded, 4, "%s", "abcd"), 4u);
    EXPECT_STREQ(guarded, "abc");
    EXPECT_EQ(guarded[4], '4');
}

TEST(Format, ConversionOutsideTheSetShowsItself)
{
    // Not a literal, so that the compiler's format check lets it through.
    const char *const formats[][2] = {
        {"a%fb", "a%fb"}, {"%5.1f%%", "%5.1f%"}, {"%p", "%p"}, {"end %", "end %"}, {"%lq", "%lq"},
    };
    for (const auto &row : formats) {
        char buf[32];
        // The argument 1 goes unread in these rows, since an unsupported conversion is copied out
        // with its flags and width.
        own_format(buf, sizeof buf, row[0], 1);
        EXPECT_STREQ(buf, row[1]) << row[0];
    }
}

TEST(Format, LongTextsToStreams)
{
    std::string long_name(5000, 'n');
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(sv_fprintf(stream, "%s%s\n", long_name.c_str(), "/"));
    EXPECT_TRUE(sv_fprintf(stream, "%s -> %s\n", "a", "b"));
    // Lines around the size a line is formatted in at first.
    std::string expected = long_name + "/\na -> b\n";
    // The lengths include the newline; with a terminator, 255 fills 256 bytes exactly and 256
    // needs one more.
    for (size_t length : {254u, 255u, 256u, 257u}) {
        std::string line(length - 1, 'x');
        EXPECT_TRUE(sv_fprintf(stream, "%s\n", line.c_str()));
        expected += line + "\n";
    }
    // Closing flushes the stream and settles text and size, which must not be read before; the
    // buffer is then the caller's to free.
    fclose(stream);
    EXPECT_EQ(std::string(text, size), expected);
    free(text);
    EXPECT_EQ(ours("%s|%s", long_name.c_str(), long_name.c_str()), long_name + "|" + long_name);
}

// Every share of small wholes, ties included (GNU gzip -l prints its ratio
// column with "%5.1f"), and some far out of range.
TEST(Percent, AsPrintfShowsTheDouble)
{
    // A whole of 0 counts as 0.0 instead of dividing. Exact ties go to the even digit: 49 of 400
    // is 12.25 and shows "12.2", 11 of 16 is 68.75 and shows "68.8".
    auto expected = [](int64_t part, uint64_t whole) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.1f", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
        return std::string(buf);
    };
    char buf[32];
    // Parts run from below -200% up to 100%, so negative shares are covered too.
    for (uint64_t whole = 0; whole <= 400; whole++)
        for (int64_t part = -2 * static_cast<int64_t>(whole) - 3; part <= static_cast<int64_t>(whole); part++)
            ASSERT_EQ(percent_text(buf, part, whole), expected(part, whole)) << part << "/" << whole;
    const struct {
        int64_t part;
        uint64_t whole;
    } far[] = {
        {49, 400},  {-225, 400}, {11, 16},         {1, 20000},     {-1, 20000},          {4294967295, 4294967295},
        {-(int64_t{1} << 50), 6}, {INT64_MIN + 1, 4294967295}, {(int64_t{1} << 40) - 1, 3}, {int64_t{1} << 45, 7},
        {3, 40000000}, {-3, 40000000},
    };
    for (const auto &row : far)
        EXPECT_EQ(percent_text(buf, row.part, row.whole), expected(row.part, row.whole)) << row.part << "/" << row.whole;
}

} // namespace
