/* A test shim, loaded into the executable under test with LD_PRELOAD: close()
 * of a descriptor open on the file STROVEK_CLOSE_FAIL_PATH names (its path
 * as /proc/self/fd shows it, so absolute and without symbolic links) closes
 * it and then reports EIO, as a file system that reports a failed write only
 * when the file is closed does (NFS on a full disk). Every other close() is
 * the system's own.
 *
 * Loading it with STROVEK_CLOSE_FAIL_LOADED set to a path creates that file
 * at start-up, so a test can tell an executable that ignored LD_PRELOAD (a
 * static one) from one whose close succeeded. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int system_close(int fd)
{
    return (int)syscall(SYS_close, fd);
}

__attribute__((constructor)) static void mark_loaded(void)
{
    const char *mark = getenv("STROVEK_CLOSE_FAIL_LOADED");
    if (mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            system_close(fd);
    }
}

static int is_failing_file(int fd)
{
    const char *path = getenv("STROVEK_CLOSE_FAIL_PATH");
    if (!path || !*path)
        return 0;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return strcmp(target, path) == 0;
}

int close(int fd)
{
    int saved_errno = errno;
    int failing = is_failing_file(fd);
    errno = saved_errno;
    int result = system_close(fd);
    if (result == 0 && failing) {
        errno = EIO;
        return -1;
    }
    return result;
}
