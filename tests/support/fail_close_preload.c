/* A preloaded library for tests: close() of the descriptor open on one file
 * (its path in STROVEK_FAIL_CLOSE_PATH, as /proc/self/fd shows it: absolute
 * and without symbolic links) closes it and then reports EIO, as a file
 * system that reports a failed write only at the close does (NFS on a full
 * disk). Every other close is left alone.
 *
 * Loaded with STROVEK_FAIL_CLOSE_LOADED set to a path, it creates that file at
 * start-up, so that a test can tell an executable that ignores LD_PRELOAD (a
 * static one, or one of another C library) from one whose close succeeded. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_loaded(void)
{
    const char *mark = getenv("STROVEK_FAIL_CLOSE_LOADED");
    if (mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
}

int close(int fd)
{
    static int (*real_close)(int);
    if (!real_close)
        real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const char *path = getenv("STROVEK_FAIL_CLOSE_PATH");
    int fail = 0;
    if (path && path[0]) {
        int saved_errno = errno;
        char link[32], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            fail = strcmp(target, path) == 0;
        }
        errno = saved_errno;
    }
    int result = real_close(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
