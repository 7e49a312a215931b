// Number fields of the tar header: octal text and base 256.
#include <gtest/gtest.h>

#include "archive.h"

#include <string>

namespace {

// Gives parse_tar_number raw header fields and checks the value returned or the message with which
// it ends the process. Fields are strings built with an explicit length where they hold NULs, and
// the length is passed along, because a full field has no terminator.
struct number_case {
    const char *what;
    std::string field; // exactly the field's bytes
    int64_t value;
};

TEST(TarNumber, Values)
{
    // The top bit of the first byte selects base 256 and bit 6 is the sign. In octal, 100000000000
    // is 8 to the 11th, or 8 GiB.
    const number_case cases[] = {
        {"octal digits and a NUL", std::string("0000755\0", 8), 0755},
        {"eight spaces", "        ", 0},
        {"all NUL", std::string(8, '\0'), 0},
        {"leading spaces, digits, a space", std::string("  755 \0\0", 8), 0755},
        {"eight digits fill the field", "77777777", 077777777},
        {"twelve digits fill a size field (8 GiB and more)", "100000000000", 8LL << 30},
        {"twelve digits, largest", "777777777777", 0777777777777LL},
        {"the digits end at the field's end, not after it", "1234567", 01234567},
        {"no digits after a blank start reads as 0", "   x    ", 0},
        {"base 256, positive", std::string("\x80\0\0\0\0\0\0\x05", 8), 5},
        {"base 256, twelve bytes", std::string("\x80\0\0\0\0\0\0\x02\x40\0\0\0", 12), 9LL << 30},
        {"base 256, all ones is -1", std::string(12, '\xff'), -1},
        {"base 256, sign from bit 6 of the first byte", std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8), -2},
        {"base 256, most negative first byte", std::string("\xc0\0\0\0\0\0\0\0", 8), -(1LL << 62)},
        {"base 256, first byte's low bits count", std::string("\x81\0\0\0\0\0\0\0", 8), 1LL << 56},
    };
    for (const number_case &c : cases)
        EXPECT_EQ(parse_tar_number(c.field.data(), c.field.size()), c.value) << c.what;
}

TEST(TarNumber, CorruptedFields)
{
    // After the digits only a blank, a NUL or the field's end may come, and 9 is no octal digit. A
    // letter in first place is fatal, though after blanks it reads as 0.
    for (std::string field : {std::string("12a\0\0\0\0\0", 8), std::string("0000009\0", 8), std::string("x0000000"),
                              std::string("7777777x")}) {
        EXPECT_EXIT(parse_tar_number(field.data(), field.size()), testing::ExitedWithCode(1),
                    "^strovek: corrupted octal value in tar header\n$")
            << field;
    }
}

} // namespace
