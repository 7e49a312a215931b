// Gzip-compressed archive input: a child process decodes the archive into a
// pipe that takes over the archive descriptor's number, so the tar reader
// runs unchanged on the decoded stream.
#include "archive.h"

#include "gzip_reader.h"
#include "messages.h"
#include "xfuncs.h"

#include <unistd.h>

int gunzip_transformer(int src_fd, int dst_fd)
{
    return unpack_gz_stream_with_info(src_fd, dst_fd, nullptr);
}

void open_transformer(int fd, transformer_fn transformer)
{
    int pipe_fds[2];
    xpipe(pipe_fds);
    pid_t pid = xfork();
    if (pid == 0) {
        close(pipe_fds[0]);
        transformer(fd, pipe_fds[1]);
        // _exit: the parent's buffered output is not the child's to flush.
        _exit(0);
    }
    close(pipe_fds[1]);
    xrenumber_fd(pipe_fds[0], fd);
}

int get_header_tar_gz(archive_handle *handle)
{
    handle->skip_bytes = seek_by_read;
    unsigned char magic[2];
    xread(handle->archive_fd, magic, sizeof magic);
    if (magic[0] != 0x1f || magic[1] != 0x8b)
        sv_error_msg_and_die("invalid gzip magic");
    open_transformer(handle->archive_fd, gunzip_transformer);
    // Alignment counts bytes of the decoded tar stream only.
    handle->position = 0;
    while (get_header_tar(handle) == 0) {
    }
    return 1;
}
