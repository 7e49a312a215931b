// Descriptor-to-descriptor copy of an exact byte count.
#include "messages.h"
#include "xfuncs.h"

int64_t copy_fd_data(int src, int dst, int64_t size)
{
    if (src < 0)
        return -1;
    // A fixed stack buffer, and never a read past the remaining count: the
    // input may be an archive stream that goes on after this member's data.
    char buffer[4096];
    int64_t total = 0;
    while (size > 0) {
        size_t want = size < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(size) : sizeof buffer;
        ssize_t got = safe_read(src, buffer, want);
        if (got == 0)
            break;
        if (got < 0) {
            sv_perror_msg("read error");
            return -1;
        }
        if (dst >= 0 && full_write(dst, buffer, got) < got) {
            sv_perror_msg("write error");
            return -1;
        }
        total += got;
        size -= got;
    }
    return total;
}

void copy_fd_exact(int src, int dst, int64_t size)
{
    if (size == 0)
        return;
    int64_t copied = copy_fd_data(src, dst, size);
    if (copied == size)
        return;
    if (copied == -1)
        xfunc_die();
    sv_error_msg_and_die("short read");
}
