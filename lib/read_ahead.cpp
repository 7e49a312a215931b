// Read-ahead of one input: the archive being read.
//
// The tar reader asks for one 512-byte header at a time and passes member
// data over by seeking or reading; for an archive of small members that would
// be two system calls per member. Attached to the archive descriptor, this
// buffer takes the stream in reads of its whole size: headers and small
// members are served and passed over inside it, and only a skip that reaches
// past its end seeks (or, on a pipe, reads on through the same buffer).
// While it is the input read-ahead, safe_read consults it, so every reader of the descriptor (the header
// reader, the data copies, the end-of-archive drain) sees one stream in
// order. Requests of half the buffer or more while it is empty go straight to
// the caller's memory.
//
// A pipe or socket is read in pieces of 10 KiB (GNU tar's record), a file in
// reads of the whole buffer. A read that empties a pipe of 64 KiB leaves the
// writer with nothing to do but wait for the reader to come back; smaller
// pieces keep both sides running.
#include "read_ahead.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

read_ahead *sv_input_read_ahead;

namespace {

constexpr size_t PIPE_PIECE_SIZE = 10 * 1024;

ssize_t raw_read(const read_ahead *ahead, void *buf, size_t count)
{
    if (count > ahead->piece)
        count = ahead->piece;
    ssize_t n;
    do
        n = read(ahead->fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

size_t take(read_ahead *ahead, void *buf, size_t count)
{
    size_t n = ahead->end - ahead->pos < count ? ahead->end - ahead->pos : count;
    if (buf)
        memcpy(buf, ahead->bytes + ahead->pos, n);
    ahead->pos += n;
    return n;
}

// Refills the empty buffer: the bytes read, 0 at the end of input, -1.
ssize_t refill(read_ahead *ahead)
{
    ahead->pos = ahead->end = 0;
    ssize_t got = raw_read(ahead, ahead->bytes, READ_AHEAD_SIZE);
    if (got > 0)
        ahead->end = static_cast<size_t>(got);
    return got;
}

int64_t smaller(int64_t a, size_t b)
{
    return a < static_cast<int64_t>(b) ? a : static_cast<int64_t>(b);
}

} // namespace

void read_ahead_start(read_ahead *ahead, int fd)
{
    ahead->fd = fd;
    ahead->pos = ahead->end = 0;
    struct stat st;
    bool stream = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    ahead->piece = stream ? PIPE_PIECE_SIZE : READ_AHEAD_SIZE;
}

read_ahead *sv_read_ahead_of(int fd)
{
    read_ahead *ahead = sv_input_read_ahead;
    return ahead && fd >= 0 && ahead->fd == fd ? ahead : nullptr;
}

ssize_t read_ahead_read(read_ahead *ahead, void *buf, size_t count)
{
    if (count == 0)
        return 0;
    if (ahead->pos < ahead->end)
        return static_cast<ssize_t>(take(ahead, buf, count));
    if (count >= READ_AHEAD_SIZE / 2)
        return raw_read(ahead, buf, count);
    ssize_t got = refill(ahead);
    if (got <= 0)
        return got;
    return static_cast<ssize_t>(take(ahead, buf, count));
}

size_t read_ahead_peek(read_ahead *ahead, const unsigned char **bytes, size_t count)
{
    if (count > READ_AHEAD_SIZE)
        count = READ_AHEAD_SIZE;
    if (ahead->end - ahead->pos < count) {
        memmove(ahead->bytes, ahead->bytes + ahead->pos, ahead->end - ahead->pos);
        ahead->end -= ahead->pos;
        ahead->pos = 0;
        // A pipe may deliver the first bytes in several pieces. A failed
        // read is left for the next reader to meet and report.
        while (ahead->end < count) {
            ssize_t got = raw_read(ahead, ahead->bytes + ahead->end, READ_AHEAD_SIZE - ahead->end);
            if (got <= 0)
                break;
            ahead->end += static_cast<size_t>(got);
        }
    }
    *bytes = reinterpret_cast<const unsigned char *>(ahead->bytes + ahead->pos);
    return ahead->end - ahead->pos < count ? ahead->end - ahead->pos : count;
}

int64_t read_ahead_skip_buffered(read_ahead *ahead, int64_t count)
{
    int64_t taken = smaller(count, ahead->end - ahead->pos);
    ahead->pos += static_cast<size_t>(taken);
    if (ahead->pos == ahead->end)
        ahead->pos = ahead->end = 0;
    return count - taken;
}

int64_t read_ahead_skip_by_read(read_ahead *ahead, int64_t count)
{
    while (count > 0) {
        count = read_ahead_skip_buffered(ahead, count);
        if (count == 0)
            break;
        ssize_t got = refill(ahead);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
    }
    return count;
}
