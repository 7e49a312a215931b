// Releasing everything an archive handle may still own after a test or one
// input of a fuzz target, a fatal end in the middle of a member included:
// the member's strings and sparse map, the long-name, long-link and pax
// records that wait for their member, and the name lists (whose items belong
// to the caller, except those of matched_names).
#pragma once

#include "archive.h"
#include "pax_header.h"
#include "read_ahead.h"
#include "sparse.h"

#include <stdlib.h>

inline void release_list_nodes(llist *list, bool with_items)
{
    while (list) {
        llist *next = list->next;
        if (with_items)
            free(list->item);
        free(list);
        list = next;
    }
}

inline void release_archive_handle(archive_handle *handle)
{
    file_header *member = handle->member;
    free(member->name);
    free(member->link_to);
    sparse_map_release(member->sparse);
    free(member);
    free(handle->pending_long_name);
    free(handle->pending_long_link);
    pax_header_release(handle->pending_pax);
    pax_header_release(handle->global_pax);
    free(handle->record_data);
    if (sv_input_read_ahead == handle->input)
        sv_input_read_ahead = nullptr;
    free(handle->input);
    release_list_nodes(handle->matched_names, true);
    release_list_nodes(handle->include_list, false);
    release_list_nodes(handle->exclude_list, false);
    free(handle);
}

// A handle of a test, released when the test leaves its scope.
class owned_handle {
public:
    owned_handle() : handle_(init_handle()) {}
    owned_handle(const owned_handle &) = delete;
    owned_handle &operator=(const owned_handle &) = delete;
    ~owned_handle() { release_archive_handle(handle_); }
    archive_handle *operator->() const { return handle_; }
    operator archive_handle *() const { return handle_; }

private:
    archive_handle *handle_;
};
