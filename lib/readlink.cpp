// Reading the target of a symbolic link into new memory.
#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The other functions all come down to this loop, which retries with a larger buffer until the
// target fits, and returns memory the caller frees. On failure it returns null with errno set,
// which the warning variants turn into a message.
char *xmalloc_readlinkat(int dir_fd, const char *name)
{
    enum { GROWTH = 80 };
    char *buffer = nullptr;
    size_t size = 0;
    for (;;) {
        size += GROWTH;
        buffer = static_cast<char *>(xrealloc(buffer, size));
        ssize_t length = readlinkat(dir_fd, name, buffer, size);
        if (length < 0) {
            // free may change errno, and the caller still needs the reason.
            int saved_errno = errno;
            free(buffer);
            errno = saved_errno;
            return nullptr;
        }
        // A result filling the buffer may have been cut: try a larger one.
        if (static_cast<size_t>(length) < size) {
            // readlinkat writes no terminator. A 79-byte target leaves room for it in the first 80
            // bytes; one of 80 goes round again with 160.
            buffer[length] = '\0';
            return buffer;
        }
    }
}

char *xmalloc_readlinkat_or_warn(int dir_fd, const char *name, const char *path)
{
    char *target = xmalloc_readlinkat(dir_fd, name);
    if (!target) {
        // readlinkat gives EINVAL for an existing file that is no link, where the system's text
        // would mislead.
        const char *why = errno == EINVAL ? "not a symlink" : strerror(errno);
        sv_error_msg("%s: cannot read link: %s", printable_name(path, 0), why);
    }
    return target;
}
