// Names as messages and listings show them: nothing in a name can drive the
// terminal.
//
// The form is GNU tar's: a backslash is doubled, the control characters with
// a C escape are written so (\a \b \t \n \v \f \r), every other control
// character (C0, DEL, and C1 whether encoded in UTF-8 or standing alone) and
// every byte that does not begin a well-formed UTF-8 sequence becomes three
// octal digits after a backslash (ESC is \033). Well-formed UTF-8 of the
// characters from U+00A0 up stays as it is, except the line and paragraph
// separators U+2028 and U+2029. The result reads back to the exact bytes.
#include "strutil.h"

#include "xfuncs.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

namespace {

// Length of the well-formed UTF-8 sequence at text of a character that may be
// shown, else 0.
size_t shown_sequence_length(const unsigned char *text)
{
    unsigned lead = text[0];
    if (lead < 0xc2 || lead > 0xf4)
        return 0;
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    uint32_t code = lead & (0x7f >> length);
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (text[i] & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and what lies past U+10FFFF are no
    // characters; below U+00A0 are the C1 controls.
    uint32_t least = length == 2 ? 0xa0 : length == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || code == 0x2028 || code == 0x2029)
        return 0;
    return length;
}

// The escaped texts, kept from call to call and grown when a longer one
// comes; the process ends with them.
struct shown_buffer {
    char *text;
    size_t capacity;
};
shown_buffer shown[2];

} // namespace

const char *printable_name(const char *name, unsigned slot)
{
    // Room for the longest form: every byte an octal escape.
    size_t length = strlen(name);
    size_t room = length > (SIZE_MAX - 1) / 4 ? SIZE_MAX : 4 * length + 1;
    shown_buffer &buffer = shown[slot & 1];
    if (room > buffer.capacity) {
        // The caller may be about to report errno.
        int saved_errno = errno;
        buffer.text = static_cast<char *>(xrealloc(buffer.text, room));
        buffer.capacity = room;
        errno = saved_errno;
    }
    char *out = buffer.text;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
        unsigned c = *p;
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            *out++ = static_cast<char>(*p++);
            continue;
        }
        if (size_t sequence = c >= 0x80 ? shown_sequence_length(p) : 0) {
            while (sequence--)
                *out++ = static_cast<char>(*p++);
            continue;
        }
        p++;
        *out++ = '\\';
        if (c >= '\a' && c <= '\r') {
            // \a \b \t \n \v \f \r are the codes 7 to 13.
            *out++ = "abtnvfr"[c - '\a'];
        } else if (c == '\\') {
            *out++ = '\\';
        } else {
            *out++ = static_cast<char>('0' + (c >> 6));
            *out++ = static_cast<char>('0' + (c >> 3 & 7));
            *out++ = static_cast<char>('0' + (c & 7));
        }
    }
    *out = '\0';
    // Every escape is longer than the byte it stands for.
    return static_cast<size_t>(out - buffer.text) == length ? name : buffer.text;
}
