// Creating the archive handle with its default slots.
#include "archive.h"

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
