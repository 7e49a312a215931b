// Fuzz target: our formatter and number parsers against the C library's on
// the inputs where both are defined.
//
// The input is read as a list of conversions: each byte chooses the flags,
// a width and a precision (as digits or '*'), a length modifier and a
// conversion, and the bytes after it give the argument. sv_format and
// snprintf format the same conversion (into a buffer of a size the input
// picks, so truncation is checked too) and must agree on every byte and the
// length. The same bytes are parsed as numbers in each base by sv_strtou64
// and strtoull, and percent_text is compared with "%.1f".
#include "format.h"
#include "strutil.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

struct reader {
    const uint8_t *data;
    size_t size;

    uint8_t byte()
    {
        if (!size)
            return 0;
        size--;
        return *data++;
    }
    uint64_t word()
    {
        uint64_t value = 0;
        for (int i = 0; i < 8; i++)
            value = value << 8 | byte();
        return value;
    }
};

// Formats one conversion both ways and compares.
template <typename... Args>
void compare(size_t size, const char *format, Args... args)
{
    char ours[512], theirs[512];
    memset(ours, 'X', sizeof ours);
    memset(theirs, 'X', sizeof theirs);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    size_t our_length = sv_format(ours, size, format, args...);
    int their_length = snprintf(theirs, size, format, args...);
#pragma GCC diagnostic pop
    if (their_length < 0 || our_length != static_cast<size_t>(their_length) || memcmp(ours, theirs, sizeof ours) != 0)
        abort();
}

// One conversion from the reader; the argument's type follows the length
// modifier, as printf reads it.
void one_conversion(reader &in)
{
    static const char conversions[] = "diuxXocs%";
    static const char *const lengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
    uint8_t choice = in.byte();
    uint8_t shape = in.byte();
    char conversion = conversions[choice % (sizeof conversions - 1)];
    const char *length = conversion == 'c' || conversion == 's' || conversion == '%' ? "" : lengths[(choice >> 4) % 8];
    std::string format = "<%";
    if (shape & 1)
        format += '-';
    // The C library leaves '0' undefined beside %s and %c.
    if ((shape & 2) && conversion != 's' && conversion != 'c' && conversion != '%')
        format += '0';
    bool star_width = shape & 4;
    bool star_precision = shape & 8;
    int width = in.byte() % 40 - (star_width ? 20 : 0);
    int precision = in.byte() % 40 - (star_precision ? 10 : 0);
    if (star_width)
        format += '*';
    else if (shape & 16)
        format += std::to_string(width);
    // A precision is defined for the numbers and %s.
    bool has_precision = (shape & 32) && conversion != 'c' && conversion != '%';
    if (has_precision)
        format += star_precision ? std::string(".*") : "." + std::to_string(precision < 0 ? 0 : precision);
    format += length;
    format += conversion;
    format += '>';
    size_t size = in.byte() % 80;
    uint64_t value = in.word();
    std::string text(reinterpret_cast<const char *>(in.data), strnlen(reinterpret_cast<const char *>(in.data), in.size % 48 < in.size ? in.size % 48 : in.size));

    // The '*' arguments come first, as printf takes them.
    auto with_stars = [&](auto argument) {
        if (star_width && has_precision && star_precision)
            compare(size, format.c_str(), width, precision, argument);
        else if (star_width)
            compare(size, format.c_str(), width, argument);
        else if (has_precision && star_precision)
            compare(size, format.c_str(), precision, argument);
        else
            compare(size, format.c_str(), argument);
    };
    if (conversion == '%') {
        if (!star_width)
            compare(size, format.c_str());
        return;
    }
    if (conversion == 's')
        return with_stars(text.c_str());
    if (conversion == 'c')
        return with_stars(static_cast<int>(value & 0xff));
    std::string l = length;
    bool is_signed = conversion == 'd' || conversion == 'i';
    if (l == "l")
        return is_signed ? with_stars(static_cast<long>(value)) : with_stars(static_cast<unsigned long>(value));
    if (l == "ll" || l == "j")
        return is_signed ? with_stars(static_cast<long long>(value)) : with_stars(static_cast<unsigned long long>(value));
    if (l == "z" || l == "t")
        return is_signed ? with_stars(static_cast<ptrdiff_t>(value)) : with_stars(static_cast<size_t>(value));
    return is_signed ? with_stars(static_cast<int>(value)) : with_stars(static_cast<unsigned>(value));
}

// sv_strtou64 reads what strtoull reads, except that base 16 takes no "0x".
void compare_numbers(const std::string &text)
{
    for (unsigned base = 2; base <= 36; base++) {
        const char *digits = text.c_str() + strspn(text.c_str(), " \t\n\v\f\r");
        digits += *digits == '-' || *digits == '+';
        if (base == 16 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            continue;
        char *our_end, *their_end;
        errno = 0;
        uint64_t ours = sv_strtou64(text.c_str(), &our_end, base);
        int our_errno = errno;
        errno = 0;
        unsigned long long theirs = strtoull(text.c_str(), &their_end, static_cast<int>(base));
        if (ours != theirs || our_end != their_end || (our_errno == ERANGE) != (errno == ERANGE))
            abort();
    }
}

void compare_percent(reader &in)
{
    int64_t part = static_cast<int64_t>(in.word());
    uint64_t whole = in.word();
    // The ratios gzip shows: a part within a few times the whole.
    if (whole == 0 || (part < 0 ? 0 - static_cast<uint64_t>(part) : static_cast<uint64_t>(part)) / 16 > whole)
        return;
    char ours[32], theirs[64];
    percent_text(ours, part, whole);
    snprintf(theirs, sizeof theirs, "%.1f", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    if (strcmp(ours, theirs) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    compare_numbers(text);
    reader percent{data, size};
    compare_percent(percent);
    reader in{data, size};
    while (in.size)
        one_conversion(in);
    return 0;
}
