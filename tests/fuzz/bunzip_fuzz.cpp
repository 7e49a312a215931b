// Fuzz target of the bzip2 decoder: any input must end in a result code
// without touching memory outside the decoder's buffers, results must be
// sticky, and the output must not depend on the size of the pieces asked for.
#include "bunzip.h"

#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// Output is capped: a few input bytes can describe megabytes of runs.
constexpr size_t OUTPUT_CAP = 1 << 20;

struct outcome {
    int result;
    std::string out;
    bool capped;
};

outcome decode(const uint8_t *data, size_t size, int piece)
{
    outcome o{0, {}, false};
    bunzip_state *state = nullptr;
    o.result = start_bunzip(&state, -1, data, static_cast<int>(size));
    if (o.result == 0) {
        std::vector<char> buffer(piece);
        for (;;) {
            int r = read_bunzip(state, buffer.data(), piece);
            if (r > piece)
                abort();
            if (r < 0) {
                o.result = r;
                break;
            }
            o.out.append(buffer.data(), piece - r);
            if (o.out.size() >= OUTPUT_CAP) {
                o.capped = true;
                break;
            }
        }
        if (o.result == BUNZIP_DONE && state->expected_crc != state->stream_crc)
            o.result = 1; // a CRC failure, told apart from a clean end
        if (!o.capped && read_bunzip(state, buffer.data(), piece) != (o.result == 1 ? BUNZIP_DONE : o.result))
            abort(); // results are sticky
    }
    dealloc_bunzip(state);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    outcome whole = decode(data, size, 1 << 16);
    outcome bytes = decode(data, size, 1);
    if (whole.capped || bytes.capped)
        return 0;
    if (whole.result != bytes.result)
        abort();
    // After a clean end both hold all of the output; after a failure the
    // large piece that met it is lost, so that output is a prefix.
    if (whole.result == BUNZIP_DONE ? whole.out != bytes.out : bytes.out.compare(0, whole.out.size(), whole.out) != 0)
        abort();
    return 0;
}
