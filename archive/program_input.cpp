// Compressed archive input through a program: xz, zstd, lzip, uncompress, or
// the one the command names, run as "PROG -d".
//
// The first bytes of the input were looked at in the read-ahead and have left
// the descriptor, so the program cannot be given the descriptor itself: the
// decoder child starts the program on a pipe and feeds it what the read-ahead
// holds and the rest of the input; the program writes the tar stream into the
// pipe the reader reads. The program's status is the child's.
#include "archive.h"

#include "command_words.h"
#include "messages.h"
#include "read_ahead.h"
#include "xfuncs.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void run_program(const char *program, int feed_fd, int output_fd)
{
    if (feed_fd != 0) {
        dup2(feed_fd, 0);
        close(feed_fd);
    }
    if (output_fd != 1) {
        dup2(output_fd, 1);
        close(output_fd);
    }
    exec_command_words(program, "-d");
    if (errno == ENOENT)
        sv_error_msg("%s: not found", program);
    else
        sv_perror_msg("can't execute '%s'", program);
    _exit(127);
}

// Everything the input still has, what the read-ahead holds first. A
// program that stops reading ends the feeding; its status says whether
// that was right.
void feed(int input_fd, int feed_fd)
{
    char buffer[16 * 1024];
    for (;;) {
        ssize_t got = safe_read(input_fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0)
                sv_perror_msg("read error");
            return;
        }
        if (full_write(feed_fd, buffer, static_cast<size_t>(got)) < got)
            return;
    }
}

} // namespace

int program_transformer(int input_fd, int output_fd, const void *context)
{
    const char *program = static_cast<const char *>(context);
    int feed_fds[2];
    xpipe(feed_fds);
    pid_t pid = xfork();
    if (pid == 0) {
        close(feed_fds[1]);
        // The archive itself is the feeder's to read.
        if (input_fd != feed_fds[0] && input_fd > 2)
            close(input_fd);
        run_program(program, feed_fds[0], output_fd);
    }
    close(feed_fds[0]);
    // The program holds the reader's pipe now: the reader meets its end when
    // the program ends.
    close(output_fd);
    signal(SIGPIPE, SIG_IGN);
    feed(input_fd, feed_fds[1]);
    close(feed_fds[1]);
    int status;
    if (safe_waitpid(pid, &status, 0) == -1)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? 0 : -1;
    // Ended by SIGPIPE: the reader had stopped; the decoder child ends the
    // same way, so it is judged as the program was.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    return -1;
}

int get_header_tar_program(archive_handle *handle)
{
    const char *program = handle->input_program;
    if (!program) {
        const unsigned char *start;
        size_t held = read_ahead_peek(handle->input, &start, 8);
        program = compressed_format_program(start, held);
        // A program that cannot be run gives no tar stream: the reader then
        // says what the input is.
        handle->input_kind = compressed_format_name(start, held);
    }
    return read_decoded(handle, program_transformer, program);
}
