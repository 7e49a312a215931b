// The text formatter: a printf subset of our own (see format.h), and the C
// library's vsnprintf behind the same calls where that costs nothing.
#include "format.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

namespace {

// Where formatted bytes go: the first size bytes into buf, all of them counted.
struct sink {
    char *buf;
    size_t size;
    uint64_t length;

    void put(char c)
    {
        if (length < size)
            buf[length] = c;
        length++;
    }
    void put_run(char c, uint32_t count)
    {
        while (count-- > 0)
            put(c);
    }
};

// One conversion's flags, width, precision and length modifier; widths and
// precisions are held below 2^30.
struct spec {
    bool left, zero;
    uint32_t width;
    int32_t precision;      // -1: none given
    char length;            // 0, 'H' (hh), 'h', 'l', 'q' (ll), 'z', 'j', 't'
};

// Digits or '*' (an int argument); a negative '*' width means '-'.
const char *read_count(const char *f, va_list *args, int32_t *count)
{
    constexpr int32_t limit = 1 << 30;
    if (*f == '*') {
        int value = va_arg(*args, int);
        *count = value < -limit ? -limit : value > limit ? limit : value;
        return f + 1;
    }
    int32_t value = 0;
    while (*f >= '0' && *f <= '9') {
        if (value < limit / 10)
            value = value * 10 + (*f - '0');
        f++;
    }
    *count = value;
    return f;
}

const char *read_spec(const char *f, va_list *args, spec *out)
{
    *out = spec{false, false, 0, -1, 0};
    for (;; f++) {
        if (*f == '-')
            out->left = true;
        else if (*f == '0')
            out->zero = true;
        else
            break;
    }
    int32_t width;
    f = read_count(f, args, &width);
    if (width < 0) {
        out->left = true;
        width = -width;
    }
    out->width = static_cast<uint32_t>(width);
    if (*f == '.') {
        f = read_count(f + 1, args, &out->precision);
        if (out->precision < 0)
            out->precision = -1;
    }
    if (*f == 'h' || *f == 'l') {
        char letter = *f++;
        out->length = letter;
        if (*f == letter) {
            out->length = letter == 'h' ? 'H' : 'q';
            f++;
        }
    } else if (*f == 'z' || *f == 'j' || *f == 't') {
        out->length = *f++;
    }
    return f;
}

int64_t read_signed(va_list *args, char length)
{
    switch (length) {
    case 'H': return static_cast<signed char>(va_arg(*args, int));
    case 'h': return static_cast<short>(va_arg(*args, int));
    case 'l': return va_arg(*args, long);
    case 'q': return va_arg(*args, long long);
    case 'z': return va_arg(*args, ssize_t);
    case 'j': return va_arg(*args, intmax_t);
    case 't': return va_arg(*args, ptrdiff_t);
    default: return va_arg(*args, int);
    }
}

uint64_t read_unsigned(va_list *args, char length)
{
    switch (length) {
    case 'H': return static_cast<unsigned char>(va_arg(*args, unsigned));
    case 'h': return static_cast<unsigned short>(va_arg(*args, unsigned));
    case 'l': return va_arg(*args, unsigned long);
    case 'q': return va_arg(*args, unsigned long long);
    case 'z': return va_arg(*args, size_t);
    case 'j': return va_arg(*args, uintmax_t);
    case 't': return static_cast<uint64_t>(va_arg(*args, ptrdiff_t));
    default: return va_arg(*args, unsigned);
    }
}

// Text of length bytes, padded to the width.
void put_text(sink &out, const spec &s, const char *text, size_t length)
{
    uint32_t pad = s.width > length ? static_cast<uint32_t>(s.width - length) : 0;
    if (!s.left)
        out.put_run(' ', pad);
    for (size_t i = 0; i < length; i++)
        out.put(text[i]);
    if (s.left)
        out.put_run(' ', pad);
}

void put_number(sink &out, const spec &s, uint64_t magnitude, bool negative, unsigned base, bool upper)
{
    const char *digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    unsigned count = 0;
    // printf's "%.0u" of 0 has no digits.
    while (magnitude != 0 || (count == 0 && s.precision != 0)) {
        digits[count++] = digit_set[magnitude % base];
        magnitude /= base;
    }
    uint32_t zeros = s.precision > static_cast<int32_t>(count) ? static_cast<uint32_t>(s.precision) - count : 0;
    uint32_t length = negative + zeros + count;
    uint32_t pad = s.width > length ? s.width - length : 0;
    // '0' pads with zeros after the sign, unless '-' or a precision says otherwise.
    if (s.zero && !s.left && s.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!s.left)
        out.put_run(' ', pad);
    if (negative)
        out.put('-');
    out.put_run('0', zeros);
    while (count > 0)
        out.put(digits[--count]);
    if (s.left)
        out.put_run(' ', pad);
}

// One conversion, f just after its '%'; returns where the format goes on.
const char *put_conversion(sink &out, const char *start, va_list *args)
{
    spec s;
    const char *f = read_spec(start, args, &s);
    switch (*f) {
    case '%':
        out.put('%');
        break;
    case 'c': {
        char c = static_cast<char>(va_arg(*args, int));
        put_text(out, s, &c, 1);
        break;
    }
    case 's': {
        const char *text = va_arg(*args, const char *);
        if (!text)
            text = "(null)";
        // Within a precision, no byte beyond it is read.
        size_t length = 0;
        while ((s.precision < 0 || length < static_cast<uint32_t>(s.precision)) && text[length])
            length++;
        put_text(out, s, text, length);
        break;
    }
    case 'd':
    case 'i': {
        int64_t value = read_signed(args, s.length);
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        put_number(out, s, magnitude, value < 0, 10, false);
        break;
    }
    case 'u':
        put_number(out, s, read_unsigned(args, s.length), false, 10, false);
        break;
    case 'o':
        put_number(out, s, read_unsigned(args, s.length), false, 8, false);
        break;
    case 'x':
    case 'X':
        put_number(out, s, read_unsigned(args, s.length), false, 16, *f == 'X');
        break;
    default:
        // Not ours: the conversion as written, '%' included.
        for (const char *c = start - 1; c < f; c++)
            out.put(*c);
        if (*f == '\0')
            return f;
        out.put(*f);
        break;
    }
    return f + 1;
}

} // namespace

// The formatter's entry has the public name where it is the build's formatter,
// so that no call passes through a second function.
#ifdef STROVEK_OWN_FORMATTER
#define OWN_FORMAT_ENTRY sv_vformat
#else
#define OWN_FORMAT_ENTRY sv_own_vformat
#endif

size_t OWN_FORMAT_ENTRY(char *buf, size_t size, const char *format, va_list args)
{
    sink out{buf, size, 0};
    va_list own;
    va_copy(own, args);
    for (const char *f = format; *f;) {
        if (*f != '%')
            out.put(*f++);
        else
            f = put_conversion(out, f + 1, &own);
    }
    va_end(own);
    if (size > 0)
        buf[out.length < size ? out.length : size - 1] = '\0';
    return out.length < SIZE_MAX ? static_cast<size_t>(out.length) : SIZE_MAX;
}

#ifdef STROVEK_OWN_FORMATTER
size_t sv_own_vformat(char *buf, size_t size, const char *format, va_list args)
{
    return sv_vformat(buf, size, format, args);
}
#else
size_t sv_vformat(char *buf, size_t size, const char *format, va_list args)
{
    // Callers pass one va_list to two calls (measure, then write).
    va_list own;
    va_copy(own, args);
    int length = vsnprintf(buf, size, format, own);
    va_end(own);
    return length >= 0 ? static_cast<size_t>(length) : SIZE_MAX;
}
#endif

size_t sv_format(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = sv_vformat(buf, size, format, args);
    va_end(args);
    return length;
}

char *sv_vformat_alloc(const char *format, va_list args)
{
    size_t length = sv_vformat(nullptr, 0, format, args);
    if (length >= SIZE_MAX - 1)
        return nullptr;
    char *text = static_cast<char *>(malloc(length + 1));
    if (text)
        sv_vformat(text, length + 1, format, args);
    return text;
}

bool sv_fprintf(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
#ifndef STROVEK_OWN_FORMATTER
    // Straight into the stream's buffer: no second copy of each line.
    bool formatted = vfprintf(stream, format, args) >= 0;
    va_end(args);
    return formatted;
#else
    // A listing line fits the buffer on the stack; a longer text is made twice.
    char line[256];
    char *text = line;
    size_t length = sv_vformat(line, sizeof line, format, args);
    if (length >= sizeof line)
        text = sv_vformat_alloc(format, args);
    va_end(args);
    if (!text)
        return false;
    bool written = fwrite(text, 1, length, stream) == length;
    if (text != line)
        free(text);
    return written;
#endif
}
