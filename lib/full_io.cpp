// Reads and writes that survive signals and complete partial transfers.
#include "messages.h"
#include "read_ahead.h"
#include "xfuncs.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

ssize_t safe_read(int fd, void *buf, size_t count)
{
    if (read_ahead *ahead = sv_read_ahead_of(fd))
        return read_ahead_read(ahead, buf, count);
    ssize_t n;
    do
        n = read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t safe_write(int fd, const void *buf, size_t count)
{
    ssize_t n;
    do
        n = write(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t full_read(int fd, void *buf, size_t count)
{
    size_t total = 0;
    while (total < count) {
        ssize_t n = safe_read(fd, static_cast<char *>(buf) + total, count - total);
        // Bytes already stored outrank the error: with 100 wanted, a failure after 60 returns 60,
        // and -1 means nothing was read.
        if (n < 0)
            return total ? static_cast<ssize_t>(total) : -1;
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

ssize_t full_write(int fd, const void *buf, size_t count)
{
    size_t total = 0;
    while (total < count) {
        ssize_t n = safe_write(fd, static_cast<const char *>(buf) + total, count - total);
        if (n < 0)
            return total ? static_cast<ssize_t>(total) : -1;
        total += n;
    }
    return total;
}

ssize_t full_write2_str(const char *s)
{
    return full_write(2, s, strlen(s));
}

void xwrite(int fd, const void *buf, size_t count)
{
    if (count == 0)
        return;
    if (full_write(fd, buf, count) != static_cast<ssize_t>(count))
        sv_error_msg_and_die("short write");
}

void xread(int fd, void *buf, size_t count)
{
    if (count == 0)
        return;
    // Early end of input and a failed read both differ from count, so both end the process with
    // this message.
    if (full_read(fd, buf, count) != static_cast<ssize_t>(count))
        sv_error_msg_and_die("short read");
}

unsigned char xread_char(int fd)
{
    unsigned char c;
    xread(fd, &c, 1);
    return c;
}

// Takes no stream lock, so threads must not share stdout here; the byte may wait in the stdio
// buffer until a flush.
void stdout_putc(int c)
{
    putc_unlocked(c, stdout);
}
