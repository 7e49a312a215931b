// Checked wrappers and complete-transfer I/O.
#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A reader that records the size of every read request it answers, fed by a
// child process writing `available` bytes to a pipe.
struct counting_source {
    // Read end of the pipe; the test that asked for the source closes it.
    int fd;
    // Child process that fills the pipe. The test reaps it with waitpid once it is done with fd.
    pid_t writer;
};

// The writing happens in a forked child because a pipe holds a limited amount: a single process
// that wrote a large block before reading it could block forever. The child runs concurrently with
// the reader and exits when its data is written.
counting_source pipe_with_bytes(size_t available)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string data = sample_data(available);
        full_write(fds[1], data.data(), data.size());
        // _exit skips exit handlers and stdio flushing, so the child does not replay output or
        // cleanup inherited from the test process.
        _exit(0);
    }
    // The parent must drop its copy of the write end. Otherwise the pipe never reports end of file
    // and a read asking for more than `available` bytes would hang.
    close(fds[1]);
    return {fds[0], pid};
}

TEST(Alloc, StringCopies)
{
    EXPECT_EQ(xstrdup(nullptr), nullptr);
    char *abc = xstrndup("abcdef", 3);
    EXPECT_STREQ(abc, "abc");
    free(abc);
    char *short_copy = xstrndup("ab", 5);
    EXPECT_STREQ(short_copy, "ab");
    free(short_copy);
    char *formatted = xasprintf("%s-%d", "x", 42);
    EXPECT_STREQ(formatted, "x-42");
    free(formatted);
}

TEST(Alloc, OutOfMemoryIsFatal)
{
    // The size exceeds what an allocator can provide. EXPECT_EXIT runs the call in a child
    // process, so the exit does not end the test run, and matches the pattern against the child's
    // stderr.
    EXPECT_EXIT(xmalloc(SIZE_MAX - 16), testing::ExitedWithCode(1), "out of memory");
    EXPECT_EXIT(xrealloc(nullptr, SIZE_MAX - 16), testing::ExitedWithCode(1), "out of memory");
    // This variant returns instead of exiting, so it can run in the test process with stderr
    // captured.
    testing::internal::CaptureStderr();
    EXPECT_EQ(malloc_or_warn(SIZE_MAX - 16), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("out of memory"), std::string::npos);
}

struct element32 {
    char bytes[32];
};

TEST(Alloc, VectorGrowsInStepsAndKeepsAZeroedTail)
{
    element32 *vector = nullptr;
    element32 *previous = nullptr;
    for (int index = 0; index < 13; index++) {
        previous = vector;
        // The second argument is a shift: 2 means the vector grows in steps of 1 << 2 = 4
        // elements, here at index 0, 4, 8 and 12. Between those the pointer must stay the same.
        vector = xrealloc_vector(vector, 2, index);
        if (index % 4 != 0) {
            EXPECT_EQ(vector, previous) << index; // unchanged between steps
        }
        // Everything from index to the end of the step, plus one, is zero.
        int end = (index / 4 + 1) * 4 + 1;
        // For index 5, end is (5 / 4 + 1) * 4 + 1 = 9, so elements 5 to 8 are checked. The extra
        // element serves as a zeroed terminator after a full step.
        for (int i = index; i < end; i++)
            for (char b : vector[i].bytes)
                ASSERT_EQ(b, 0) << index << " " << i;
        // Dirty the slot just checked, as a caller would by filling it. The next pass starts one
        // element later, so it looks only at slots not yet used.
        memset(vector[index].bytes, 'x', sizeof vector[index].bytes);
    }
    free(vector);
}

TEST(Io, ReadAndWriteComplete)
{
    temp_dir dir;
    write_file(dir / "f", std::string(100, 'a'));
    int fd = xopen_mode((dir / "f").c_str(), O_RDONLY, 0);
    char buffer[512];
    // Asking for 512 bytes of a 100-byte file is no error for full_read: it stops at end of file
    // and returns what it got. xread below treats the same shortfall as fatal.
    EXPECT_EQ(full_read(fd, buffer, sizeof buffer), 100);
    close(fd);

    fd = xopen_mode((dir / "f").c_str(), O_RDONLY, 0);
    EXPECT_EXIT(xread(fd, buffer, 512), testing::ExitedWithCode(1), "short read");
    xread(-1, buffer, 0); // a zero count touches nothing
    lseek(fd, 0, SEEK_SET); // the death test shared the file offset
    EXPECT_EQ(xread_char(fd), 'a');
    close(fd);
    EXPECT_EQ(full_read(-1, buffer, 1), -1);
}

TEST(Io, WriteToClosedPipe)
{
    struct sigaction ignore{}, old{};
    // With SIGPIPE at its default action the write would kill the process. Ignored, it fails with
    // an error that the wrappers can report, also in the death test's child.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(full_write(fds[1], "abc", 3), -1);
    EXPECT_EXIT(xwrite(fds[1], "abc", 3), testing::ExitedWithCode(1), "short write");
    close(fds[1]);
    // Signal dispositions belong to the whole process, so put the old one back for the tests that
    // follow.
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(Io, WrapperDiagnostics)
{
    EXPECT_EXIT(xopen_mode("/nonexistent/x", O_RDONLY, 0), testing::ExitedWithCode(1),
                "can't open '/nonexistent/x': No such file or directory");
    // The pattern is a regular expression, so the literal parentheses need escaping.
    EXPECT_EXIT(xchdir("/nonexistent"), testing::ExitedWithCode(1), "chdir\\(/nonexistent\\): No such file");
    EXPECT_EXIT(xunlink("/nonexistent/x"), testing::ExitedWithCode(1), "can't remove file '/nonexistent/x'");
    EXPECT_EXIT(xdup2(-1, 5), testing::ExitedWithCode(1), "can't duplicate file descriptor");
    EXPECT_EXIT(xclose(-1), testing::ExitedWithCode(1), "close failed");
    struct stat st;
    EXPECT_EXIT(xfstat(-1, &st, "what"), testing::ExitedWithCode(1), "what: Bad file descriptor");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_mode_or_warn("/nonexistent/x", O_RDONLY, 0), -1);
    EXPECT_EQ(fopen_or_warn("/nonexistent/y", "r"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't open '/nonexistent/x': No such file or directory\n"), std::string::npos);
    EXPECT_NE(err.find("/nonexistent/y: No such file or directory\n"), std::string::npos);
    // "-" yields the stdin stream itself, so it must not be closed here.
    EXPECT_EQ(fopen_stdin_or_warn("-"), stdin);
}

TEST(CopyFd, ReadsNeverPastTheCount)
{
    // 10000 bytes in a pipe followed by more: the copy takes 10000, the rest stays.
    counting_source source = pipe_with_bytes(12000);
    temp_dir dir;
    int out = xopen_mode((dir / "out").c_str(), O_WRONLY | O_CREAT, 0666);
    copy_fd_exact(source.fd, out, 10000);
    close(out);
    std::string expected = sample_data(12000);
    EXPECT_EQ(read_file(dir / "out"), expected.substr(0, 10000));
    char rest[4096];
    // The request is larger than the 2000 bytes left, so full_read returns only at end of file,
    // which also proves that nothing beyond them was in the pipe.
    EXPECT_EQ(full_read(source.fd, rest, sizeof rest), 2000);
    EXPECT_EQ(std::string(rest, 2000), expected.substr(10000));
    close(source.fd);
    waitpid(source.writer, nullptr, 0);
}

TEST(CopyFd, RequestSizes)
{
    // On a regular file the offset after a copy shows that nothing past the
    // count was requested.
    temp_dir dir;
    write_file(dir / "in", sample_data(20000));
    int in = xopen_mode((dir / "in").c_str(), O_RDONLY, 0);
    // With -1 as destination the data is read and counted but written nowhere.
    EXPECT_EQ(copy_fd_data(in, -1, 4096), 4096);
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 4096);
    // 5904 is not a multiple of 4096: a copy that read whole 4096-byte blocks would leave the
    // offset at 12288 instead of 10000.
    EXPECT_EQ(copy_fd_data(in, -1, 5904), 5904);
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 10000);
    EXPECT_EQ(copy_fd_data(in, -1, 0), 0);
    EXPECT_EQ(copy_fd_data(-1, -1, 10), -1);
    close(in);
}

TEST(CopyFd, ShortInputAndErrors)
{
    counting_source source = pipe_with_bytes(5000);
    // The death test's child drains the shared pipe, so the parent closes it without reading
    // further.
    EXPECT_EXIT(copy_fd_exact(source.fd, -1, 10000), testing::ExitedWithCode(1), "short read");
    close(source.fd);
    waitpid(source.writer, nullptr, 0);
    copy_fd_exact(-1, -1, 0); // nothing to copy: nothing happens
    EXPECT_EXIT(copy_fd_exact(1, -1, 10), testing::ExitedWithCode(1), "read error: Bad file descriptor");
}

TEST(Lines, ReadLineByLine)
{
    temp_dir dir;
    std::string long_line(256, 'x');
    // The last line has no newline and must still be returned. The empty second line must come
    // back as "", distinct from the null that marks end of file.
    write_file(dir / "f", "abc\n\n" + long_line + "\ndef");
    FILE *f = fopen((dir / "f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    const char *expected[] = {"abc", "", long_line.c_str(), "def"};
    for (const char *line : expected) {
        char *got = xmalloc_fgetline(f);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, line);
        free(got);
    }
    EXPECT_EQ(xmalloc_fgetline(f), nullptr);
    fclose(f);
}

TEST(Lines, NulEndsALineAndIsKept)
{
    temp_dir dir;
    // The explicit length keeps the embedded NUL; building the string from the literal alone would
    // stop after "ab".
    write_file(dir / "f", std::string("ab\0cd\n", 6));
    FILE *f = fopen((dir / "f").c_str(), "r");
    size_t length;
    char *first = read_line_alloc(f, &length);
    // The length includes the terminator, whether NUL or newline: 'a', 'b' and the NUL make 3.
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(first, 3), std::string("ab\0", 3));
    char *second = read_line_alloc(f, &length);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(second, "cd\n");
    free(first);
    free(second);
    fclose(f);
}

TEST(Links, ReadlinkGrowsPast80)
{
    temp_dir dir;
    // The sizes sit just below, at and above 80, where a truncated or unterminated result would
    // show up, and 200 needs more than twice that room.
    for (size_t size : {1, 79, 80, 81, 200}) {
        std::string target(size, 't');
        std::string link = dir / ("l" + std::to_string(size));
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        char *got = xmalloc_readlinkat(AT_FDCWD, link.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, target);
        free(got);
    }
    write_file(dir / "plain", "x");
    // Cleared so that the EINVAL checked below must come from this call.
    errno = 0;
    EXPECT_EQ(xmalloc_readlinkat(AT_FDCWD, (dir / "plain").c_str()), nullptr);
    EXPECT_EQ(errno, EINVAL);
    testing::internal::CaptureStderr();
    // The diagnostic names the path given, not the name looked up.
    EXPECT_EQ(xmalloc_readlinkat_or_warn(AT_FDCWD, (dir / "plain").c_str(), "shown/plain"), nullptr);
    EXPECT_EQ(xmalloc_readlinkat_or_warn(AT_FDCWD, (dir / "missing").c_str(), "shown/missing"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // EINVAL is reported as "not a symlink", while other errors keep their system text.
    EXPECT_NE(err.find(": shown/plain: cannot read link: not a symlink\n"), std::string::npos);
    EXPECT_NE(err.find(": shown/missing: cannot read link: No such file or directory\n"), std::string::npos);
}

} // namespace
