// Fuzz target: any text given to --mtime is a date or refused, without a
// fault; a date read back from "@SECONDS" is the same number.
#include "tar_options.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    if (!text.empty() && (text[0] == '/' || text[0] == '.'))
        return 0; // file names are looked up, not parsed
    int64_t seconds;
    if (!parse_tar_date(text.c_str(), &seconds))
        return 0;
    char again[32];
    snprintf(again, sizeof again, "@%" PRId64, seconds);
    int64_t read_back;
    if (!parse_tar_date(again, &read_back) || read_back != seconds)
        abort();
    return 0;
}
