// What the bzip2 fuzz targets check of one decode: read in pieces of one size
// until a result code, with the output capped (a few input bytes can describe
// megabytes of runs), results sticky, and two decodes of the same input
// agreeing whatever their pieces.
#pragma once

#include "bunzip.h"

#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

constexpr size_t BUNZIP_OUTPUT_CAP = 1 << 20;

struct bunzip_outcome {
    int result;   // the first negative result, or 1 for a clean end with a CRC failure
    std::string out;
    bool capped;
};

// Decodes the input that `fd` (or -1 for none) holds after the `size` bytes
// at `data`, asking for pieces of `piece` bytes.
inline bunzip_outcome decode_bunzip(int fd, const uint8_t *data, size_t size, int piece)
{
    bunzip_outcome o{0, {}, false};
    bunzip_state *state = nullptr;
    o.result = start_bunzip(&state, fd, data, static_cast<int>(size));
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
            if (o.out.size() >= BUNZIP_OUTPUT_CAP) {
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

// Aborts unless `other`, a decode of the same input as `whole` (which asked
// for large pieces), ended alike with the same output; false when either was
// capped, so that there is nothing to compare.
inline bool same_bunzip_outcome(const bunzip_outcome &whole, const bunzip_outcome &other)
{
    if (whole.capped || other.capped)
        return false;
    if (whole.result != other.result)
        abort();
    // After a clean end both hold all of the output; after a failure the
    // large piece that met it is lost, so that output is a prefix.
    if (whole.result == BUNZIP_DONE ? whole.out != other.out : other.out.compare(0, whole.out.size(), whole.out) != 0)
        abort();
    return true;
}
