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
    // A sparse member's holes are part of its content.
    if (handle->member->sparse) {
        copy_sparse_to_stdout(handle);
        return;
    }
    copy_fd_exact(handle->archive_fd, 1, handle->member->size);
}
