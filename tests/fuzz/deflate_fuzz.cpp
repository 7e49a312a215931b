// Fuzz target: the deflate encoder through the gzip member writer on
// arbitrary input, at the level its first byte picks, decoded again by our
// own gzip reader and by the system's gzip -d (when /bin/gzip exists), which
// must both give back the same bytes
// with a good CRC and length. A stored block longer than its 16-bit length
// field would decode wrongly in both. Under the sanitizers it also shows
// that the encoder stays inside its buffers.
#include "gzip_reader.h"
#include "gzip_writer.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void fill(int fd, const void *data, size_t size)
{
    if (ftruncate(fd, 0) || (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        abort();
    lseek(fd, 0, SEEK_SET);
}

// The member in packed decoded by the system's gzip into out; false when it
// failed.
bool peer_decodes(int packed, int out)
{
    fill(out, nullptr, 0);
    lseek(packed, 0, SEEK_SET);
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        dup2(packed, 0);
        dup2(out, 1);
        execl("/bin/gzip", "gzip", "-dc", static_cast<char *>(nullptr));
        _exit(127);
    }
    // A signal delivered to the fuzzer meanwhile (a timer of its own) only
    // interrupts the wait.
    int status;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        abort();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// out holds exactly the size bytes of expected.
bool holds(int out, const uint8_t *expected, size_t size)
{
    off_t out_size = lseek(out, 0, SEEK_END);
    if (out_size != static_cast<off_t>(size))
        return false;
    uint8_t *decoded = static_cast<uint8_t *>(malloc(size + 1));
    bool same = pread(out, decoded, size, 0) == static_cast<ssize_t>(size) && memcmp(decoded, expected, size) == 0;
    free(decoded);
    return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int in = memfd_create("in", 0);
    static int packed = memfd_create("packed", 0);
    static int out = memfd_create("out", 0);
    static int saved_in = dup(0), saved_out = dup(1);
    if (in < 0 || packed < 0 || out < 0 || saved_in < 0 || saved_out < 0)
        abort();
    // The first byte's high half picks the level (10 to 15: none asked).
    alloc_compressor_state(size ? data[0] >> 4 : 0);

    // Small inputs are repeated, so that the window fills and slides and
    // the long-match paths are reached.
    static uint8_t *input = static_cast<uint8_t *>(malloc(1));
    size_t input_size = size;
    if (size > 0 && size < 4096 && (data[0] & 1)) {
        input_size = size * (70000 / size + 1);
        input = static_cast<uint8_t *>(realloc(input, input_size));
        for (size_t at = 0; at < input_size; at += size)
            memcpy(input + at, data, size);
    } else {
        input = static_cast<uint8_t *>(realloc(input, size + 1));
        if (size)
            memcpy(input, data, size);
    }
    fill(in, input, input_size);
    fill(packed, nullptr, 0);
    dup2(in, 0);
    dup2(packed, 1);
    source_info info{};
    int packed_result = gzip_pack(&info);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    if (packed_result != 0)
        abort();

    unsigned char magic[2];
    lseek(packed, 0, SEEK_SET);
    if (read(packed, magic, 2) != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
        abort();
    fill(out, nullptr, 0);
    jmp_buf die;
    if (setjmp(die) == 0) {
        sv_die_jump = &die;
        if (unpack_gz_stream_with_info(packed, out, &info) != 0)
            abort();
    } else {
        abort();
    }
    sv_die_jump = nullptr;

    if (!holds(out, input, input_size))
        abort();
    static const bool have_peer = access("/bin/gzip", X_OK) == 0;
    if (have_peer && (!peer_decodes(packed, out) || !holds(out, input, input_size)))
        abort();
    return 0;
}
