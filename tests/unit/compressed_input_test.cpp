// The decoder child in front of an archive descriptor and how its end is judged.
#include <gtest/gtest.h>

#include "archive.h"
#include "files.h"
#include "handle_release.h"
#include "read_ahead.h"
#include "temp_dir.h"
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
        // A forked child inherits an ignored SIGPIPE, so in that row the endless writer is not
        // killed by the signal, yet closing must still give 0.
        ignore.sa_handler = r.parent_ignores_sigpipe ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, &ignore, &old);
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        pid_t child = open_transformer(fd, r.transformer);
        char got[3];
        xread(fd, got, sizeof got);
        EXPECT_EQ(close_transformer(fd, child), r.expected) << r.what;
        // Restored before the next row so that no later test runs with this setting.
        sigaction(SIGPIPE, &old, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << r.what << ": descriptor left open";
    }
}

// A program behind the decoder child gets what the read-ahead holds and the
// rest of the input, and its end is the child's: a failed program fails the
// input, one that stops reading early or is ended by the reader's leaving
// does not.
TEST(CompressedInput, ProgramFedFromTheReadAheadAndJudgedByItsEnd)
{
    temp_dir dir;
    const std::string data = sample_data(200000, 9);
    write_file(dir / "input", data);
    struct row {
        const char *what;
        const char *script; // run as "PROGRAM -d"
        size_t read;        // bytes the reader takes before it closes
        std::string out;
        int expected;
    };
    const row rows[] = {
        {"all of it", "exec cat", SIZE_MAX, data, 0},
        {"a program that fails", "cat; exit 3", SIZE_MAX, data, -1},
        {"a program that stops reading early", "exec head -c 10", SIZE_MAX, data.substr(0, 10), 0},
        {"a reader that stops reading", "exec yes", 4096, "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string program = dir / "program";
        write_file(program, std::string("#!/bin/sh\n") + r.script + "\n", 0755);
        owned_handle handle;
        handle->archive_fd = open((dir / "input").c_str(), O_RDONLY);
        ASSERT_GE(handle->archive_fd, 0);
        archive_read_ahead(handle);
        const unsigned char *first;
        ASSERT_EQ(read_ahead_peek(handle->input, &first, 6), 6u);
        pid_t child = open_transformer(handle->archive_fd, program_transformer, program.c_str());
        sv_input_read_ahead = nullptr;
        std::string got;
        char piece[4096];
        for (ssize_t n; got.size() < r.read && (n = read(handle->archive_fd, piece, sizeof piece)) > 0;)
            got.append(piece, static_cast<size_t>(n));
        if (!r.out.empty()) {
            EXPECT_EQ(got, r.out);
        }
        EXPECT_EQ(close_transformer(handle->archive_fd, child), r.expected);
    }
}

} // namespace
