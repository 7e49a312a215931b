// The way of one member through the handle: filter, header action, data action.
#include "archive.h"

#include "sparse.h"
#include "strutil.h"

#include <stdlib.h>

void run_member_pipeline(archive_handle *handle)
{
    file_header *member = handle->member;
    char *trailing_slash = last_char_is(member->name, '/');

    if (handle->name_filter(handle) != 0) {
        // A rejected member's data is passed over whatever the data action is.
        data_skip(handle);
        free(member->name);
    } else {
        // Listings show a directory as stored, with its slash; the data action
        // and the matched names see it without.
        handle->on_header(member);
        if (trailing_slash)
            *trailing_slash = '\0';
        handle->on_data(handle);
        if (handle->include_list || handle->exclude_list)
            llist_add_to(&handle->matched_names, member->name);
        else
            free(member->name);
    }
    member->name = nullptr;

    handle->position += member->size;
    free(member->link_to);
    member->link_to = nullptr;
    sparse_map_release(member->sparse);
    member->sparse = nullptr;
}
