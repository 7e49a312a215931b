// The compressor process behind "tar -cz": the archive is written into a pipe
// that a gzip process reads, and gzip writes to the archive descriptor.
#include "tar_create.h"

#include "applets.h"
#include "messages.h"
#include "xfuncs.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

void start_gzip_compressor(int out_fd)
{
    int pipe_fds[2];
    xpipe(pipe_fds);
    // A compressor that dies early turns the next write into an error, not a signal.
    signal(SIGPIPE, SIG_IGN);

    // The child shares this variable until it has executed a program.
    volatile int exec_errno = 0;
    pid_t pid = vfork();
    if (pid < 0)
        sv_simple_perror_msg_and_die("vfork");
    if (pid == 0) {
        // Only async-safe calls and _exit here: the child borrows our memory.
        close(pipe_fds[1]);
        if ((pipe_fds[0] != 0 && dup2(pipe_fds[0], 0) != 0) || (out_fd != 1 && dup2(out_fd, 1) != 1)) {
            exec_errno = errno;
            _exit(1);
        }
        if (pipe_fds[0] != 0)
            close(pipe_fds[0]);
        if (out_fd != 1)
            close(out_fd);
        if (lookup_applet("gzip") >= 0)
            execl("/proc/self/exe", "gzip", "-f", static_cast<char *>(nullptr));
        execlp("gzip", "gzip", "-f", static_cast<char *>(nullptr));
        exec_errno = errno;
        _exit(1);
    }
    xrenumber_fd(pipe_fds[1], out_fd);
    close(pipe_fds[0]);
    if (exec_errno) {
        errno = exec_errno;
        sv_perror_msg_and_die("can't execute '%s'", "gzip");
    }
}
