// The way of one member through the handle: filter, header action, data action.
#include "archive.h"

#include "sparse.h"
#include "strutil.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace {

// The data action gets the name and a hard link's target less their leading
// components, and they then pass every check a whole name does; the listing
// and the matched names keep them whole. A member whose name has no more
// components is passed over, unlisted, though it counts as found.
void run_stripped(archive_handle *handle, char *trailing_slash)
{
    file_header *member = handle->member;
    char *name = strip_member_components(member->name, handle->strip_components);
    if (!name) {
        data_skip(handle);
        return;
    }
    handle->on_header(member);
    if (trailing_slash)
        *trailing_slash = '\0';
    char *whole_name = member->name;
    char *whole_target = member->link_to;
    char *target = nullptr;
    if (S_ISREG(member->mode) && whole_target) {
        // A target without more components names nothing: the link fails.
        target = strip_member_components(whole_target, handle->strip_components);
        static char no_target[] = "";
        member->link_to = target ? target : no_target;
    }
    member->name = name;
    handle->on_data(handle);
    member->name = whole_name;
    member->link_to = whole_target;
    free(name);
    free(target);
}

} // namespace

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
        if (handle->strip_components) {
            run_stripped(handle, trailing_slash);
        } else {
            handle->on_header(member);
            if (trailing_slash)
                *trailing_slash = '\0';
            handle->on_data(handle);
        }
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
