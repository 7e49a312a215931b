// Skipping input: by seeking where the input allows it, else by reading.
#include "archive.h"

#include "messages.h"
#include "xfuncs.h"

#include <errno.h>
#include <unistd.h>

void seek_by_jump(int fd, int64_t count)
{
    if (count == 0)
        return;
    if (lseek(fd, static_cast<off_t>(count), SEEK_CUR) != static_cast<off_t>(-1))
        return;
    // Pipes and terminals cannot seek; the next skip tries seeking again.
    if (errno == ESPIPE) {
        seek_by_read(fd, count);
        return;
    }
    sv_perror_msg_and_die("seek failure");
}

void seek_by_read(int fd, int64_t count)
{
    if (count == 0)
        return;
    copy_fd_exact(fd, -1, count);
}

void data_align(archive_handle *handle, unsigned boundary)
{
    int64_t pad = (boundary - handle->position % boundary) % boundary;
    if (pad == 0)
        return;
    handle->skip_bytes(handle->archive_fd, pad);
    handle->position += pad;
}
