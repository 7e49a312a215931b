// Gzip-compressed archive input: a child process decodes the archive into a
// pipe that takes over the archive descriptor's number, so the tar reader
// runs unchanged on the decoded stream.
#include "archive.h"

#include "gzip_reader.h"
#include "messages.h"
#include "xfuncs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int gunzip_transformer(int src_fd, int dst_fd)
{
    return unpack_gz_stream_with_info(src_fd, dst_fd, nullptr);
}

pid_t open_transformer(int fd, transformer_fn transformer)
{
    int pipe_fds[2];
    xpipe(pipe_fds);
    // Inherited SIGCHLD ignoring would have the child reaped unseen, and its
    // status lost to close_transformer.
    signal(SIGCHLD, SIG_DFL);
    pid_t pid = xfork();
    if (pid == 0) {
        close(pipe_fds[0]);
        // A reader that has stopped reading ends the child through SIGPIPE,
        // quietly: never a "write" diagnostic for a broken pipe, whatever
        // disposition or mask the child inherited.
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        int result = transformer(fd, pipe_fds[1]);
        // _exit: the parent's buffered output is not the child's to flush.
        _exit(result < 0 ? 1 : 0);
    }
    close(pipe_fds[1]);
    xrenumber_fd(pipe_fds[0], fd);
    return pid;
}

int close_transformer(int fd, pid_t pid)
{
    // Closed first: a child still writing then ends at once instead of
    // waiting for a reader that is gone.
    if (sv_read_ahead_attached(fd))
        sv_read_ahead_detach();
    close(fd);
    int status;
    if (safe_waitpid(pid, &status, 0) == -1) {
        sv_simple_perror_msg("waitpid");
        return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? 0 : -1;
    // Killed by SIGPIPE: the reader had stopped, which is no decoding failure.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE ? 0 : -1;
}

int get_header_tar_gz(archive_handle *handle)
{
    handle->skip_bytes = seek_by_read;
    unsigned char magic[2];
    xread(handle->archive_fd, magic, sizeof magic);
    if (magic[0] != 0x1f || magic[1] != 0x8b)
        sv_error_msg_and_die("invalid gzip magic");
    pid_t decoder = open_transformer(handle->archive_fd, gunzip_transformer);
    sv_read_ahead_attach(handle->archive_fd);
    // Alignment counts bytes of the decoded tar stream only.
    handle->position = 0;
    while (get_header_tar(handle) == 0) {
    }
    // The decoder has printed its own message; the run still fails.
    if (close_transformer(handle->archive_fd, decoder) != 0)
        handle->input_failed = 1;
    handle->archive_fd = -1;
    return 1;
}
