// The bzip2 decoder from one descriptor to another: every stream of a .bz2
// file, with a diagnostic for each way the input can fail.
//
// Output leaves in pieces of 64 KiB, the size of a Linux pipe's buffer, so the
// reader on the other end of a pipe takes each piece in one read.
#include "bunzip.h"

#include "messages.h"
#include "xfuncs.h"

#include <stdlib.h>

namespace {

constexpr int OUT_PIECE_SIZE = 64 * 1024;

const char *failure_message(int result)
{
    switch (result) {
    case BUNZIP_INPUT_END:
        return "unexpected end of file";
    case BUNZIP_READ_ERROR:
        return "read error";
    case BUNZIP_DONE: // only after a CRC that does not match
        return "crc error";
    default:
        return "corrupted data";
    }
}

} // namespace

int unpack_bz2_stream(int src_fd, int dst_fd)
{
    char *out = static_cast<char *>(xmalloc(OUT_PIECE_SIZE));
    bunzip_state *state;
    int result = start_bunzip(&state, src_fd, nullptr, 0);
    while (result >= 0) {
        result = read_bunzip(state, out, OUT_PIECE_SIZE);
        if (result < 0)
            break;
        // At the end of each stream the rest of the piece is unwritten.
        size_t length = static_cast<size_t>(OUT_PIECE_SIZE - result);
        if (full_write(dst_fd, out, length) != static_cast<ssize_t>(length)) {
            sv_perror_msg("write");
            dealloc_bunzip(state);
            free(out);
            return -1;
        }
    }
    bool clean_end = result == BUNZIP_DONE && state->expected_crc == state->stream_crc;
    if (!clean_end)
        sv_error_msg("%s", failure_message(result));
    dealloc_bunzip(state);
    free(out);
    return clean_end ? 0 : -1;
}
