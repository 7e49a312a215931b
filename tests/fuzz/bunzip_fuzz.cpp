// Fuzz target of the bzip2 decoder: any input must end in a result code
// without touching memory outside the decoder's buffers, results must be
// sticky, and the output must not depend on the size of the pieces asked for.
#include "bunzip_outcome.h"

#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    same_bunzip_outcome(decode_bunzip(-1, data, size, 1 << 16), decode_bunzip(-1, data, size, 1));
    return 0;
}
