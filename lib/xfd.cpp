// Checked descriptor, credential and process calls.
#include "messages.h"
#include "plain_calls.h"
#include "strutil.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Wraps system calls so that callers need not test for failure: the functions beginning with x
// print the system's error and end the process. Two leave the decision to the caller:
// open_mode_or_warn reports the error and returns the negative descriptor, and safe_waitpid
// returns -1 without a message.
int xopen_mode(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        sv_perror_msg_and_die("can't open '%s'", printable_name(path, 0));
    return fd;
}

int open_mode_or_warn(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        sv_perror_msg("can't open '%s'", printable_name(path, 0));
    return fd;
}

void xclose(int fd)
{
    if (close(fd) != 0)
        sv_perror_msg_and_die("close failed");
}

void xfstat(int fd, struct stat *st, const char *text)
{
    if (fstat(fd, st) != 0)
        sv_simple_perror_msg_and_die(text);
}

void xchdir(const char *path)
{
    if (chdir(path) != 0)
        sv_perror_msg_and_die("chdir(%s)", path);
}

void xsetuid(uid_t uid)
{
    if (sv_setuid(uid) != 0)
        sv_simple_perror_msg_and_die("setuid");
}

void xsetgid(gid_t gid)
{
    if (sv_setgid(gid) != 0)
        sv_simple_perror_msg_and_die("setgid");
}

void xdup2(int from, int to)
{
    if (dup2(from, to) != to)
        sv_perror_msg_and_die("can't duplicate file descriptor");
}

void xrenumber_fd(int from, int to)
{
    // With equal numbers dup2 would change nothing, and the close below would then shut the very
    // descriptor the caller wants to keep.
    if (from == to)
        return;
    xdup2(from, to);
    close(from);
}

void xpipe(int fds[2])
{
    if (pipe(fds) != 0)
        sv_perror_msg_and_die("can't create pipe");
}

void xunlink(const char *path)
{
    if (unlink(path) != 0)
        sv_perror_msg_and_die("can't remove file '%s'", path);
}

pid_t xfork()
{
    pid_t pid = fork();
    if (pid < 0)
        sv_simple_perror_msg_and_die("fork");
    return pid;
}

pid_t safe_waitpid(pid_t pid, int *status, int options)
{
    pid_t result;
    // A signal handler can interrupt the wait with EINTR before the child changes state, so the
    // call is repeated. Other errors, and the 0 that WNOHANG gives, go back to the caller.
    do
        result = waitpid(pid, status, options);
    while (result == -1 && errno == EINTR);
    return result;
}
