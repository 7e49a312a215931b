// The read-ahead of the archive descriptor: reads and skips of every size, on
// a file and on a pipe, see the stream exactly as unbuffered reads would.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "files.h"
#include "handle_release.h"
#include "read_ahead.h"
#include "xfuncs.h"

#include <algorithm>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A handle reading fd through its read-ahead, as tar reads an archive.
struct reading_handle {
    owned_handle handle;
    explicit reading_handle(int fd)
    {
        handle->archive_fd = fd;
        archive_read_ahead(handle);
    }
};

// A stream socket whose other end a child fills with bytes and closes: a
// stream that is no pipe, so skips read through the buffer.
int socket_source(const std::string &bytes)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        abort();
    return filled_by_child(fds, bytes);
}

struct step {
    char kind;   // 'r' read, 'j' seek_by_jump, 's' seek_by_read
    size_t count;
};

TEST(ReadAhead, ReadsAndSkipsFollowTheStream)
{
    const std::string data = sample_data(400000, 7);
    // Small steps inside one buffer, skips that end exactly at its end or just
    // past it, reads that go straight to the caller, skips of many buffers.
    const step steps[] = {
        {'r', 512},   {'j', 100},  {'r', 1},     {'s', 3000},  {'r', 512},  {'j', 70000}, {'r', 1000},
        {'s', 64535}, {'r', 512},  {'r', 40000}, {'j', 65536}, {'r', 7},    {'s', 150001}, {'r', 100},
    };
    for (const char *source : {"file", "pipe", "socket"}) {
        int fd = source[0] == 's' ? socket_source(data) : archive_source(data, source[0] == 'p');
        reading_handle reading(fd);
        size_t at = 0;
        for (const step &s : steps) {
            SCOPED_TRACE(testing::Message() << source << " at " << at << " " << s.kind << s.count);
            if (s.kind == 'r') {
                std::string got(s.count, '\0');
                xread(fd, got.data(), got.size());
                ASSERT_EQ(got, data.substr(at, s.count));
            } else if (s.kind == 'j') {
                seek_by_jump(fd, static_cast<int64_t>(s.count));
            } else {
                seek_by_read(fd, static_cast<int64_t>(s.count));
            }
            at += s.count;
        }
        // The rest, to the end, as the end-of-archive drain reads it.
        std::string rest;
        char piece[1000];
        for (ssize_t got; (got = full_read(fd, piece, sizeof piece)) > 0;)
            rest.append(piece, static_cast<size_t>(got));
        EXPECT_EQ(rest, data.substr(at)) << source;
        close(fd);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

TEST(ReadAhead, SkipPastTheEndOfAPipeIsAShortRead)
{
    EXPECT_EXIT(
        {
            int fd = archive_source(std::string(100000, 'a'), true);
            reading_handle reading(fd);
            char first[10];
            xread(fd, first, sizeof first);
            seek_by_read(fd, 100000);
        },
        testing::ExitedWithCode(1), "^strovek: short read\n$");
}

// A terminal's controlling side whose other side has written some bytes and
// closed: those bytes are read, then every read fails with EIO.
int input_failing_after(const std::string &bytes)
{
    int controller = posix_openpt(O_RDWR | O_NOCTTY);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0)
        abort();
    int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (terminal < 0 || tcgetattr(terminal, &raw) != 0)
        abort();
    cfmakeraw(&raw);
    if (tcsetattr(terminal, TCSANOW, &raw) != 0 || write(terminal, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abort();
    close(terminal);
    return controller;
}

// A read error while member data is skipped ends the run as a read error,
// not as the end of the data; through the read-ahead and without it, and
// when seeking is refused and the skip reads instead.
TEST(ReadAhead, ReadErrorWhileSkippingIsAReadError)
{
    for (char kind : {'a', 's', 'j'}) {
        SCOPED_TRACE(kind);
        EXPECT_EXIT(
            {
                int fd = input_failing_after(std::string(3000, 'a'));
                owned_handle handle;
                handle->archive_fd = fd;
                if (kind == 'a')
                    archive_read_ahead(handle);
                char first[10];
                xread(fd, first, sizeof first);
                if (kind == 'j')
                    seek_by_jump(fd, 100000);
                else
                    seek_by_read(fd, 100000);
            },
            testing::ExitedWithCode(1), "^strovek: read error: Input/output error\n$");
    }
}

// A pipe written in small pieces: a child writes bytes in pieces of piece
// bytes, pausing after each, and closes.
int pipe_in_pieces(const std::string &bytes, size_t piece)
{
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            full_write(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at));
            usleep(500);
        }
        _exit(0);
    }
    close(fds[1]);
    return fds[0];
}

// A read of half the buffer or more (a member's data on its way to a file)
// gets all it asks for from a stream that delivers less at a time, up to the
// stream's end; then the end is met.
TEST(ReadAhead, LargeReadFromAStreamIsMetWhole)
{
    const std::string data = sample_data(100000, 5);
    struct row {
        const char *what;
        int (*source)(const std::string &data);
        size_t size;
        std::vector<size_t> results; // of reads of 40 000 bytes, to the end
    };
    const row rows[] = {
        {"pipe", [](const std::string &d) { return archive_source(d, true); }, 100000, {40000, 40000, 20000, 0}},
        {"pipe written in pieces of 3000", [](const std::string &d) { return pipe_in_pieces(d, 3000); }, 100000,
         {40000, 40000, 20000, 0}},
        {"pipe ending inside the first read", [](const std::string &d) { return pipe_in_pieces(d, 7000); }, 25000,
         {25000, 0}},
        {"socket", socket_source, 50000, {40000, 10000, 0}},
        {"file", [](const std::string &d) { return archive_source(d, false); }, 100000, {40000, 40000, 20000, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string bytes = data.substr(0, r.size);
        int fd = r.source(bytes);
        reading_handle reading(fd);
        std::string got;
        for (size_t expected : r.results) {
            std::string buffer(40000, '\0');
            ssize_t n = safe_read(fd, buffer.data(), buffer.size());
            ASSERT_EQ(n, static_cast<ssize_t>(expected));
            got.append(buffer, 0, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, bytes);
        close(fd);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
    }
}

// Peeking takes nothing: the readers after it see the stream from its first
// byte, also from a pipe that delivers the first bytes one by one.
TEST(ReadAhead, PeekLeavesTheBytesInPlace)
{
    const std::string data = sample_data(70000, 3);
    struct row {
        const char *what;
        std::string data;
        int source; // 0 file, 1 pipe, 2 pipe written a byte at a time at first
        size_t ask, held;
    };
    const row rows[] = {
        {"file", data, 0, 263, 263},
        {"pipe", data, 1, 263, 263},
        {"pipe in pieces", data, 2, 263, 263},
        {"shorter than asked", "BZh", 1, 263, 3},
        {"empty", "", 0, 4, 0},
        {"more than the buffer", data, 0, 100000, 65536},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        int fd;
        if (r.source < 2) {
            fd = archive_source(r.data, r.source == 1);
        } else {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                for (size_t i = 0; i < 10; i++) {
                    (void)!write(fds[1], r.data.data() + i, 1);
                    usleep(2000);
                }
                full_write(fds[1], r.data.data() + 10, r.data.size() - 10);
                _exit(0);
            }
            close(fds[1]);
            fd = fds[0];
        }
        reading_handle reading(fd);
        read_ahead *ahead = reading.handle->input;
        const unsigned char *bytes;
        ASSERT_EQ(read_ahead_peek(ahead, &bytes, r.ask), r.held);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), r.held), r.data.substr(0, r.held));
        // A second look after a read starts where the read ended.
        char first[2];
        if (r.data.size() >= 2) {
            xread(fd, first, sizeof first);
            ASSERT_EQ(read_ahead_peek(ahead, &bytes, 4), std::min<size_t>(4, r.data.size() - 2));
            EXPECT_EQ(memcmp(bytes, r.data.data() + 2, std::min<size_t>(4, r.data.size() - 2)), 0);
        }
        std::string rest;
        char piece[1000];
        for (ssize_t got; (got = full_read(fd, piece, sizeof piece)) > 0;)
            rest.append(piece, static_cast<size_t>(got));
        EXPECT_EQ(rest, r.data.substr(r.data.size() >= 2 ? 2 : 0));
        close(fd);
        if (r.source == 2)
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
    }
}

} // namespace

// An archive on a pipe gets a pipe large enough that skipping a member's data
// does not leave the writer a 64 KiB pipe to refill each time; a larger one
// is left as it is.
TEST(ReadAhead, ArchivePipeIsRaisedNeverShrunk)
{
    for (int start : {64 * 1024, 1024 * 1024}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        if (fcntl(fds[0], F_SETPIPE_SZ, start) < 0) {
            close(fds[0]);
            close(fds[1]);
            GTEST_SKIP() << "the pipe's size cannot be set here";
        }
        auto *ahead = static_cast<read_ahead *>(xmalloc(sizeof(read_ahead)));
        read_ahead_start(ahead, fds[0]);
        EXPECT_EQ(fcntl(fds[0], F_GETPIPE_SZ), std::max(start, 256 * 1024)) << start;
        free(ahead);
        close(fds[0]);
        close(fds[1]);
    }
}
