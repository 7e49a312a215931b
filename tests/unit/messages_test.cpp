// The diagnostic line and the fatal exit.
#include <gtest/gtest.h>

#include "applets.h"
#include "files.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

// Runs fn with standard error sent to a pipe; returns what was written.
template <typename Fn> std::string capture_stderr(Fn fn)
{
    // Nothing reads the pipe until fn has returned, so fn's output must fit in the pipe's buffer
    // or the write would block for good.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(2);
    dup2(fds[1], 2);
    // Descriptor 2 is now the only write end in this function's hands. Restoring it below closes
    // that end, which lets the read reach end of file instead of waiting.
    close(fds[1]);
    // fn has to return normally; a jump out of it would skip the restore and leave standard error
    // on the pipe.
    fn();
    dup2(saved, 2);
    close(saved);
    std::string text = read_all(fds[0]);
    close(fds[0]);
    return text;
}

class Messages : public testing::Test {
protected:
    // The messages take their prefix from the global applet_name, hence "tar: " in the expected
    // texts.
    void SetUp() override { applet_name = "tar"; }
    void TearDown() override { applet_name = "strovek"; }
};

TEST_F(Messages, LineForms)
{
    struct row {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything. Each row
        // sets errno right before its call, after the pipe setup that could have changed it.
        std::string (*make)();
        const char *expected;
    };
    const row rows[] = {
        {"plain message", [] { return capture_stderr([] { sv_error_msg("can't open '%s'", "x.tar"); }); },
         "tar: can't open 'x.tar'\n"},
        {"perror with ENOENT",
         [] { return capture_stderr([] { errno = ENOENT; sv_perror_msg("can't open '%s'", "x.tar"); }); },
         "tar: can't open 'x.tar': No such file or directory\n"},
        {"perror with errno 0 has no error part",
         [] { return capture_stderr([] { errno = 0; sv_perror_msg("message"); }); }, "tar: message\n"},
        {"simple perror", [] { return capture_stderr([] { errno = ENOENT; sv_simple_perror_msg("x"); }); },
         "tar: x: No such file or directory\n"},
        {"simple perror of empty string keeps the separator",
         [] { return capture_stderr([] { errno = ENOENT; sv_simple_perror_msg(""); }); },
         "tar: : No such file or directory\n"},
        {"empty format with error text: no doubled separator",
         [] { return capture_stderr([] { errno = ENOENT; sv_perror_msg("%s", ""); }); },
         "tar: : No such file or directory\n"},
        {"null format with error text",
         [] {
             return capture_stderr([] {
                 // Only fills the parameter, as there is no format to take arguments from. Unlike
                 // the empty format above, a null one adds no separator of its own: "tar: Boom",
                 // not "tar: : Boom".
                 va_list none{};
                 sv_verror_msg(nullptr, none, "Boom");
             });
         },
         "tar: Boom\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.make(), r.expected) << r.what;
}

TEST_F(Messages, PrefixIsMultiCallNameBeforeAnAppletRuns)
{
    applet_name = "strovek";
    EXPECT_EQ(capture_stderr([] { sv_error_msg("x"); }), "strovek: x\n");
}

TEST_F(Messages, DieFlushesStandardOutputFirstAndExitsOne)
{
    // The statement runs in a child process, so the redirection and the exit do not touch this
    // one. "buffered " has no newline and sits in the stdio buffer; finding it ahead of the
    // message shows the flush came first.
    EXPECT_EXIT(
        {
            dup2(2, 1); // both streams into the one the death test reads
            printf("buffered ");
            sv_error_msg_and_die("fatal");
        },
        testing::ExitedWithCode(1), "^buffered tar: fatal\n$");
    // The pattern is not anchored at the end because errno is not set here, so the error part may
    // vary.
    EXPECT_EXIT(sv_perror_msg_and_die("x"), testing::ExitedWithCode(1), "tar: x");
    EXPECT_EXIT(sv_simple_perror_msg_and_die("y"), testing::ExitedWithCode(1), "tar: y");
    EXPECT_EXIT(xfunc_die(), testing::ExitedWithCode(1), "^$");
}

TEST_F(Messages, DieJumpReturnsControlToHarness)
{
    // Static storage keeps its value well defined across the longjmp and can be used in the lambda
    // without a capture.
    static bool came_back;
    came_back = false;
    std::string err = capture_stderr([] {
        // setjmp is called inside the lambda, so its frame is still alive at the jump and
        // capture_stderr gets its normal return.
        jmp_buf here;
        if (setjmp(here) == 0) {
            sv_die_jump = &here;
            sv_error_msg_and_die("fatal");
        }
        // Cleared while the buffer still exists; a later fatal end must not jump into a finished
        // frame.
        sv_die_jump = nullptr;
        came_back = true;
    });
    EXPECT_TRUE(came_back);
    EXPECT_EQ(err, "tar: fatal\n");
}

// The cleanups a fatal end runs: the last pushed first, each once, a popped
// one not at all; one that dies in turn still lets the rest run; popping
// out of order is a bug that stops the process at once.
std::string cleanup_trace;

TEST_F(Messages, FatalEndRunsTheCleanupStackLastPushedFirst)
{
    cleanup_trace.clear();
    jmp_buf here;
    if (setjmp(here) == 0) {
        sv_die_jump = &here;
        sv_push_die_cleanup([] { cleanup_trace += "a"; });
        sv_push_die_cleanup([] { cleanup_trace += "b"; });
        // Held in a variable so that push and pop are given the same function.
        auto popped = [] { cleanup_trace += "popped"; };
        sv_push_die_cleanup(popped);
        sv_pop_die_cleanup(popped);
        // Dies again: the remaining cleanup still runs, once.
        sv_push_die_cleanup([] {
            cleanup_trace += "c";
            xfunc_die();
        });
        // The stack holds a, b, c at this point. c runs first and dies again, then b and a follow
        // before control returns to setjmp, giving "cba".
        xfunc_die();
    }
    sv_die_jump = nullptr;
    EXPECT_EQ(cleanup_trace, "cba");
    EXPECT_EQ(sv_die_cleanups_pending(), 0);

    // Two separate lambdas are two different functions, so the pop does not match the top entry.
    // The push happens in the child and leaves this process's stack empty.
    EXPECT_DEATH(
        {
            sv_push_die_cleanup([] {});
            sv_pop_die_cleanup([] {});
        },
        "");
}

} // namespace
