// The decoder child in front of an archive descriptor and how its end is judged.
#include <gtest/gtest.h>

#include "archive.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

int endless_writer(int, int out, const void *)
{
    char block[4096];
    memset(block, 'z', sizeof block);
    for (;;) {
        if (write(out, block, sizeof block) < 0)
            return -1; // EPIPE would land here if the signal did not end the child
    }
}

int short_writer(int, int out, const void *)
{
    return write(out, "abc", 3) == 3 ? 0 : -1;
}

int failing_writer(int, int out, const void *)
{
    (void)!write(out, "abc", 3);
    return -1;
}

TEST(CompressedInput, ChildEndJudgedAfterTheReaderCloses)
{
    struct row {
        const char *what;
        transformer_fn transformer;
        bool parent_ignores_sigpipe;
        int expected;
    };
    const row rows[] = {
        {"finished", short_writer, false, 0},
        {"failed", failing_writer, false, -1},
        {"still writing when the reader stops", endless_writer, false, 0},
        {"still writing, SIGPIPE ignored by the parent", endless_writer, true, 0},
    };
    for (const row &r : rows) {
        testing::internal::CaptureStderr();
        struct sigaction ignore{}, old{};
        ignore.sa_handler = r.parent_ignores_sigpipe ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, &ignore, &old);
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        pid_t child = open_transformer(fd, r.transformer);
        char got[3];
        xread(fd, got, sizeof got);
        EXPECT_EQ(close_transformer(fd, child), r.expected) << r.what;
        sigaction(SIGPIPE, &old, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << r.what << ": descriptor left open";
    }
}

} // namespace
