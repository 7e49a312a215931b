/* C library services made here in a few lines where the library's own code
 * is much bigger for what a single-threaded process needs (its setuid, for
 * one, synchronises every thread; its mkstemp reads the clock). */
#pragma once

#include <sys/types.h>

/* setuid and setgid of the process: this one is single-threaded, so the
 * system call alone does it. 0, or -1 with errno. */
int sv_setuid(uid_t uid);
int sv_setgid(gid_t gid);

/* mkstemp: name ends in "XXXXXX", which is replaced until a new file can be
 * created exclusively (O_EXCL, mode 0600, read and write); returns its
 * descriptor, or -1 with errno (EINVAL for a name without the six X). */
int sv_mkstemp(char *name);
