// Parsing of unsigned numbers: the C library's rules, and strict 32-bit ones.
#include "strutil.h"

#include "messages.h"

#include <errno.h>

namespace {

// Both parsers convert through strtoul_32 and differ in how they report failure. strtou_strict
// returns a value and leaves the verdict in errno, so its callers must test errno;
// xparse_uint_range prints a message and ends the process, so what it returns is in range.
bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// sv_strtou64 with the result held to 32 bits.
uint32_t strtoul_32(const char *str, char **end, int base)
{
    uint64_t value = sv_strtou64(str, end, static_cast<unsigned>(base));
    if (value > UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

uint64_t sv_strtou64(const char *str, char **end, unsigned base)
{
    const char *at = str;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        at++;
    bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        at++;
    uint64_t value = 0;
    bool overflow = false;
    const char *digits = at;
    // One division per call: past limit, or at it with a larger digit than
    // last_digit, the next step would not fit.
    uint64_t limit = base >= 2 ? UINT64_MAX / base : 0;
    unsigned last_digit = static_cast<unsigned>(UINT64_MAX - limit * base);
    if (base < 2 || base > 36)
        base = 0;       // no digit is one: nothing parsed
    for (;; at++) {
        unsigned digit = *at >= '0' && *at <= '9'   ? static_cast<unsigned>(*at - '0')
                         : *at >= 'a' && *at <= 'z' ? static_cast<unsigned>(*at - 'a') + 10
                         : *at >= 'A' && *at <= 'Z' ? static_cast<unsigned>(*at - 'A') + 10
                                                    : 36;
        if (digit >= base)
            break;
        if (value > limit || (value == limit && digit > last_digit))
            overflow = true;
        else
            value = value * base + digit;
    }
    if (end)
        *end = const_cast<char *>(at == digits ? str : at);
    if (overflow) {
        errno = ERANGE;
        return UINT64_MAX;
    }
    return negative ? 0 - value : value;
}

uint32_t strtou_strict(const char *str, char **endp, int base)
{
    // Rejects the empty string, leading blanks and signs.
    if (!is_ascii_alnum(str[0])) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    errno = 0;
    char *end;
    uint32_t value = strtoul_32(str, &end, base);
    if (endp)
        *endp = end;
    // errno tells the two meanings of UINT32_MAX apart: 0 for the text "4294967295", ERANGE for an
    // overflow.
    if (*end == '\0')
        return value;
    if (is_ascii_alnum(*end) || errno) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    // A number followed by a separator, as in "123:abc".
    errno = EINVAL;
    return value;
}

uint32_t xparse_uint_range(const char *str, int base, uint32_t lower, uint32_t upper)
{
    // strtoul would skip leading blanks and accept a sign, wrapping "-1" round to a huge value.
    switch (str[0]) {
    case '-': case '+': case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        sv_error_msg_and_die("invalid number '%s'", str);
    default:
        break;
    }
    int saved_errno = errno;
    errno = 0;
    char *end;
    uint32_t value = strtoul_32(str, &end, base);
    // With no digits strtoul need not set errno, so an unmoved end is tested too.
    if (errno || end == str)
        sv_error_msg_and_die("invalid number '%s'", str);
    errno = saved_errno;
    if (*end)
        sv_error_msg_and_die("invalid number '%s'", str);
    if (value < lower || value > upper)
        sv_error_msg_and_die("number %s is not in %llu..%llu range", str,
                             static_cast<unsigned long long>(lower), static_cast<unsigned long long>(upper));
    return value;
}

int xatoi_positive(const char *str)
{
    return static_cast<int>(xparse_uint_range(str, 10, 0, 2147483647));
}
