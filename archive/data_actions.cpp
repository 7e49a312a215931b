// Data actions that pass member data over or copy it to standard output.
#include "archive.h"

#include "sparse.h"
#include "xfuncs.h"

void data_skip(archive_handle *handle)
{
    handle->skip_bytes(handle->archive_fd, handle->member->size);
}

void data_extract_to_stdout(archive_handle *handle)
{
    // Large members leave in large writes; the buffer stays untouched, and
    // so costs no memory, in runs that never print member data.
    static char buffer[32 * 1024];
    // A sparse member's holes are part of its content.
    if (handle->member->sparse)
        copy_sparse_to_stdout(handle, buffer);
    else
        copy_fd_exact_through(handle->archive_fd, 1, handle->member->size, buffer);
}
