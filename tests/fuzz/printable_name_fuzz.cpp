// Fuzz target: a name as listings show it holds no C0 control, DEL or C1
// control, and its escapes read back to exactly the name's bytes.
#include "strutil.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// The bytes the shown form stands for: \a \b \t \n \v \f \r \\ and \NNN.
std::string read_back(const char *shown)
{
    std::string bytes;
    for (const char *p = shown; *p; p++) {
        if (*p != '\\') {
            bytes += *p;
            continue;
        }
        p++;
        if (const char *named = *p ? strchr("abtnvfr", *p) : nullptr) {
            bytes += static_cast<char>('\a' + (named - "abtnvfr"));
        } else if (*p == '\\') {
            bytes += '\\';
        } else {
            for (int i = 0; i < 3; i++) {
                if (p[i] < '0' || p[i] > '7')
                    abort();
            }
            bytes += static_cast<char>((p[0] - '0') << 6 | (p[1] - '0') << 3 | (p[2] - '0'));
            p += 2;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string name(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    const char *shown = printable_name(name.c_str(), size % 2);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(shown); *p; p++) {
        // C1 controls are U+0080 to U+009F: 0xc2 then 0x80 to 0x9f in UTF-8.
        if (*p < 0x20 || *p == 0x7f || (p[0] == 0xc2 && p[1] >= 0x80 && p[1] < 0xa0))
            abort();
    }
    if (read_back(shown) != name)
        abort();
    return 0;
}
