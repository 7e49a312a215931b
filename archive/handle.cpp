// Creating the archive handle with its default slots.
#include "archive.h"

#include "read_ahead.h"
#include "xfuncs.h"

// Builds a handle that, until its slots are replaced, accepts any named member, prints nothing and
// passes over its data.
archive_handle *init_handle()
{
    // Zeroing leaves deferred_links null, which placeholder_at and archive_finish take as no link
    // pending.
    auto *handle = static_cast<archive_handle *>(xmalloc_zeroed(sizeof(archive_handle)));
    handle->member = static_cast<file_header *>(xmalloc_zeroed(sizeof(file_header)));
    handle->name_filter = filter_accept_all;
    handle->on_header = header_skip;
    handle->on_data = data_skip;
    handle->skip_bytes = seek_by_jump;
    return handle;
}

void archive_read_ahead(archive_handle *handle)
{
    if (!handle->input)
        handle->input = static_cast<read_ahead *>(xmalloc(sizeof(read_ahead)));
    read_ahead_start(handle->input, handle->archive_fd);
    sv_input_read_ahead = handle->input;
}
