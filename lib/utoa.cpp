// Unsigned 32-bit numbers to decimal text.
#include "strutil.h"

// Divides by falling powers of ten, skipping leading zeros, and returns the end of the digits
// without terminating them; utoa adds the terminator in a static buffer that its next call
// overwrites.
char *utoa_into(uint32_t value, char *buf, size_t size)
{
    bool seen_digit = false;
    for (uint32_t divisor = 1000000000; divisor; divisor /= 10) {
        unsigned digit = value / divisor;
        value %= divisor;
        // The last divisor always writes, so 0 becomes "0".
        if (digit || seen_digit || divisor == 1) {
            if (size <= 1)
                break;
            size--;
            *buf++ = static_cast<char>('0' + digit);
            seen_digit = true;
        }
    }
    return buf;
}

char *utoa(uint32_t value)
{
    static char text[11];
    *utoa_into(value, text, sizeof text) = '\0';
    return text;
}
