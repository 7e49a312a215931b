// The compressor process behind "tar -cz": the archive is written into a pipe
// that a compressor process reads, and the compressor writes to the archive
// descriptor. With a gzip applet in the build the child runs the built-in
// gzip writer itself (no exec, which also holds where /proc/self/exe cannot be
// executed, as under an emulator); without one, gzip from the PATH.
#include "tar_create.h"

#include "applets.h"
#include "gzip_reader.h"
#include "gzip_writer.h"
#include "messages.h"
#include "xfuncs.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Puts the pipe's read end on descriptor 0 and the archive on descriptor 1.
// Only async-safe calls: the vfork child borrows the parent's memory.
bool place_child_fds(const int pipe_fds[2], int out_fd)
{
    close(pipe_fds[1]);
    if ((pipe_fds[0] != 0 && dup2(pipe_fds[0], 0) != 0) || (out_fd != 1 && dup2(out_fd, 1) != 1))
        return false;
    if (pipe_fds[0] != 0)
        close(pipe_fds[0]);
    if (out_fd != 1)
        close(out_fd);
    return true;
}

[[noreturn]] void run_builtin_compressor(const int pipe_fds[2], int out_fd)
{
    // Nothing of the parent's undoing belongs to the child.
    sv_drop_die_cleanups();
    if (!place_child_fds(pipe_fds, out_fd)) {
        sv_simple_perror_msg("dup2");
        _exit(1);
    }
    alloc_compressor_state();
    source_info info{};
    // A failed write ends the child inside the writer with status 1.
    _exit(gzip_pack(&info) < 0 ? 1 : 0);
}

pid_t start_path_compressor(const int pipe_fds[2], int out_fd)
{
    // The child shares this variable until it has executed a program.
    volatile int exec_errno = 0;
    pid_t pid = vfork();
    if (pid < 0)
        sv_simple_perror_msg_and_die("vfork");
    if (pid == 0) {
        if (place_child_fds(pipe_fds, out_fd))
            execlp("gzip", "gzip", "-f", static_cast<char *>(nullptr));
        exec_errno = errno;
        _exit(1);
    }
    if (exec_errno) {
        errno = exec_errno;
        sv_perror_msg_and_die("can't execute '%s'", "gzip");
    }
    return pid;
}

} // namespace

pid_t start_gzip_compressor(int out_fd)
{
    int pipe_fds[2];
    xpipe(pipe_fds);
    // A compressor that dies early turns the next write into an error, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // Inherited SIGCHLD ignoring would have the child reaped unseen, and its
    // status lost to the wait at the end of the archive.
    signal(SIGCHLD, SIG_DFL);

    pid_t pid;
    if constexpr (applet_in_build("gzip")) {
        // The child's exit flushes the C library's buffers: empty them first,
        // so that nothing buffered here is written twice.
        fflush_all();
        pid = xfork();
        if (pid == 0)
            run_builtin_compressor(pipe_fds, out_fd);
    } else {
        pid = start_path_compressor(pipe_fds, out_fd);
    }
    xrenumber_fd(pipe_fds[1], out_fd);
    close(pipe_fds[0]);
    return pid;
}
