// The compressor behind a created archive: the built-in gzip writer, or a
// program (xz, zstd, lzip, compress, bzip2, or -I's) that reads the tar
// stream from a pipe and writes the archive.
//
// A program that cannot be started is known before any member is stored: the
// child reports the exec's error through a pipe that closes on a successful
// exec, and the run ends with nothing in the archive. A program that fails
// later leaves an archive file that is cut back to nothing, so that no
// archive looks complete that is not.
#include "tar_create.h"

#include "command_words.h"
#include "messages.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A second descriptor of the archive file while a program writes it, or -1
// (not a regular file, or no program).
int kept_archive_fd = -1;

void cut_archive()
{
    if (kept_archive_fd >= 0 && ftruncate(kept_archive_fd, 0) != 0)
        sv_simple_perror_msg("can't truncate the archive");
}

[[noreturn]] void run_program_child(const char *program, const int pipe_fds[2], int out_fd, int report_fd)
{
    sv_drop_die_cleanups();
    close(pipe_fds[1]);
    if (dup2(pipe_fds[0], 0) == 0 && dup2(out_fd, 1) == 1) {
        if (pipe_fds[0] != 0)
            close(pipe_fds[0]);
        if (out_fd != 1)
            close(out_fd);
        exec_command_words(program, nullptr);
    }
    int error = errno;
    (void)!write(report_fd, &error, sizeof error);
    _exit(127);
}

pid_t start_program_compressor(int out_fd, const char *program)
{
    int pipe_fds[2], report_fds[2];
    xpipe(pipe_fds);
    xpipe(report_fds);
    fcntl(report_fds[1], F_SETFD, FD_CLOEXEC);
    // A compressor that dies early turns the next write into an error, not a
    // signal; its status must stay for the wait at the end.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    fflush_all();
    pid_t pid = xfork();
    if (pid == 0) {
        close(report_fds[0]);
        run_program_child(program, pipe_fds, out_fd, report_fds[1]);
    }
    close(report_fds[1]);
    int error = 0;
    ssize_t got = safe_read(report_fds[0], &error, sizeof error);
    close(report_fds[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status;
        safe_waitpid(pid, &status, 0);
        if (error == ENOENT)
            sv_error_msg_and_die("%s: not found", program);
        errno = error;
        sv_perror_msg_and_die("can't execute '%s'", program);
    }
    struct stat st;
    if (fstat(out_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        kept_archive_fd = fcntl(out_fd, F_DUPFD, 0);
        sv_push_die_cleanup(cut_archive);
    }
    xrenumber_fd(pipe_fds[1], out_fd);
    close(pipe_fds[0]);
    return pid;
}

} // namespace

pid_t start_archive_compressor(int out_fd, const tar_options &options)
{
    if (options.compression == tar_compression::gzip)
        return start_gzip_compressor(out_fd);
    if (options.compression == tar_compression::program)
        return start_program_compressor(out_fd, options.compress_program);
    return 0;
}

void end_archive_compressor(bool succeeded)
{
    if (kept_archive_fd < 0)
        return;
    sv_pop_die_cleanup(cut_archive);
    if (!succeeded)
        cut_archive();
    close(kept_archive_fd);
    kept_archive_fd = -1;
}
