// Number fields of the tar header: octal text, or base 256 for large values.
#include "archive.h"

#include "messages.h"
#include "strutil.h"

#include <stdlib.h>
#include <string.h>

int64_t parse_tar_number(const char *field, unsigned width)
{
    int64_t value;
    if (!parse_tar_number_checked(field, width, &value))
        sv_error_msg_and_die("corrupted octal value in tar header");
    return value;
}

bool parse_tar_number_checked(const char *field, unsigned width, int64_t *value)
{
    // The field may fill its width with digits and no terminator, so the text
    // is read from a terminated copy and never beyond the field.
    char text[16];
    if (width >= sizeof text)
        width = sizeof text - 1;
    memcpy(text, field, width);
    text[width] = '\0';

    char *end;
    uint64_t number = sv_strtou64(text, &end, 8);
    // Digits ended by the end of the field, a NUL or a space; a field with no
    // digits at all ends "at" its first byte, so a blank field reads as 0.
    if (*end == '\0' || *end == ' ') {
        *value = static_cast<int64_t>(number);
        return true;
    }

    unsigned char first = static_cast<unsigned char>(field[0]);
    if (first & 0x80) {
        // Base 256, big-endian, two's complement: the low seven bits of the
        // first byte are a signed seven-bit number. Unsigned arithmetic keeps
        // wider values defined (they wrap as 64-bit two's complement).
        uint64_t base256 = static_cast<uint64_t>((first & 0x3f)) - ((first & 0x40) ? 0x40 : 0);
        for (unsigned i = 1; i < width; i++)
            base256 = (base256 << 8) | static_cast<unsigned char>(field[i]);
        *value = static_cast<int64_t>(base256);
        return true;
    }
    return false;
}
