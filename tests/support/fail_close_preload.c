/* A preloaded library for tests: close() of the descriptor open on one file
 * (its absolute path in STROVEK_FAIL_CLOSE_PATH) closes it and then reports
 * EIO, as a file system that reports a failed write only at the close does.
 * Every other close is left alone. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int close(int fd)
{
    static int (*real_close)(int);
    if (!real_close)
        real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const char *path = getenv("STROVEK_FAIL_CLOSE_PATH");
    int fail = 0;
    if (path && path[0]) {
        char link[32], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            fail = strcmp(target, path) == 0;
        }
    }
    int result = real_close(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
