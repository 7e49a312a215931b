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
// pieces keep both sides running. A request of half the buffer or more (a
// member's data on its way to a file) is still met whole, from as many
// pieces as it takes: the file then gets writes of that size, not of a
// piece. Data passed over on a pipe is not read at all: splice hands the
// pipe's pages to /dev/null, which frees them at once, so the writer never
// waits on a copy of bytes nobody wants.
#include "read_ahead.h"

#include "strutil.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

read_ahead *sv_input_read_ahead;

namespace {

constexpr size_t PIPE_PIECE_SIZE = 10 * 1024;
// What a pipe read for an archive is raised to hold.
constexpr int PIPE_BUFFER_SIZE = 256 * 1024;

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

// /dev/null for writing, opened at the first skip on a pipe and kept for the
// run; -1 when there is none to trust (then skips read).
int null_sink = -2;

int open_null_sink()
{
    if (null_sink != -2)
        return null_sink;
    null_sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    struct stat st;
    // Only the real device: a file put in its place would receive the data.
    // Nor in the place of a standard descriptor the run was started without,
    // where output meant for it would vanish instead of failing.
    if (null_sink >= 0 && (null_sink <= 2 || fstat(null_sink, &st) != 0 || !S_ISCHR(st.st_mode) ||
                           st.st_rdev != sv_makedev(1, 3))) {
        close(null_sink);
        null_sink = -1;
    }
    return null_sink;
}

// Passes over up to count bytes of the pipe: what was passed (0 at its end),
// -1 after a failure (errno set), or -2 when the pipe cannot be spliced (the
// bytes are then still there).
ssize_t drain_to_null(read_ahead *ahead, int64_t count)
{
    int sink = open_null_sink();
    if (sink < 0)
        return -2;
    size_t want = count < (1 << 30) ? static_cast<size_t>(count) : size_t{1} << 30;
    ssize_t n;
    do
        n = splice(ahead->fd, nullptr, sink, nullptr, want, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EINVAL || errno == ENOSYS))
        return -2;
    return n;
}

// A large request straight into the caller's memory: one read of a file
// (or a terminal); a pipe's or socket's pieces are gathered until the
// request is met, so that the copy of a member's data writes large pieces
// while the writer of the pipe keeps running. What came before the end of
// the input or a failed read is returned, and the next read meets that end
// or failure.
ssize_t read_direct(const read_ahead *ahead, char *buf, size_t count)
{
    size_t got = 0;
    do {
        ssize_t n = raw_read(ahead, buf + got, count - got);
        if (n <= 0)
            return got ? static_cast<ssize_t>(got) : n;
        got += static_cast<size_t>(n);
    } while (got < count && ahead->piece == PIPE_PIECE_SIZE);
    return static_cast<ssize_t>(got);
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
    ahead->drain_by_splice = stream && S_ISFIFO(st.st_mode);
    // A pipe of the default 64 KiB holds what its writer makes between two
    // of our wake-ups only when we skip little: a splice that empties it
    // leaves the writer to fill it again while we wait. A larger pipe (it is
    // the writer's as well) lets both run; it is only ever raised, and a
    // refusal (a user's pipe quota) leaves it as it was.
    if (ahead->drain_by_splice) {
        int size = fcntl(fd, F_GETPIPE_SZ);
        if (size > 0 && size < PIPE_BUFFER_SIZE)
            fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER_SIZE);
    }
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
        return read_direct(ahead, static_cast<char *>(buf), count);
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
        if (ahead->drain_by_splice) {
            ssize_t passed = drain_to_null(ahead, count);
            if (passed > 0) {
                count -= passed;
                continue;
            }
            if (passed == 0)
                break;
            if (passed == -1)
                return -1;
            ahead->drain_by_splice = false;
        }
        ssize_t got = refill(ahead);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
    }
    return count;
}
