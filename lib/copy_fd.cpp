// Descriptor-to-descriptor copy of an exact byte count.
#include "messages.h"
#include "xfuncs.h"

int64_t copy_fd_data_through(int src, int dst, int64_t size, std::span<char> buffer)
{
    if (src < 0)
        return -1;
    // Never a read past the remaining count: the input may be an archive
    // stream that goes on after this member's data.
    int64_t total = 0;
    while (size > 0) {
        size_t want = size < static_cast<int64_t>(buffer.size()) ? static_cast<size_t>(size) : buffer.size();
        ssize_t got = safe_read(src, buffer.data(), want);
        if (got == 0)
            break;
        if (got < 0) {
            sv_perror_msg("read error");
            return -1;
        }
        if (dst >= 0 && full_write(dst, buffer.data(), got) < got) {
            sv_perror_msg("write error");
            return -1;
        }
        total += got;
        size -= got;
    }
    return total;
}

void copy_fd_exact_through(int src, int dst, int64_t size, std::span<char> buffer)
{
    if (size == 0)
        return;
    int64_t copied = copy_fd_data_through(src, dst, size, buffer);
    if (copied == size)
        return;
    if (copied == -1)
        xfunc_die();
    sv_error_msg_and_die("short read");
}

// The general copy goes through a fixed stack buffer and allocates nothing.
int64_t copy_fd_data(int src, int dst, int64_t size)
{
    char buffer[4096];
    return copy_fd_data_through(src, dst, size, buffer);
}

void copy_fd_exact(int src, int dst, int64_t size)
{
    char buffer[4096];
    copy_fd_exact_through(src, dst, size, buffer);
}
