// The way of one member through the handle: filter, header action, data action.
#include "archive.h"

#include "messages.h"
#include "sparse.h"
#include "strutil.h"
#include "xfuncs.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace {

// A kind the reader does not know is extracted as a regular file, and GNU
// tar's warning says so where the member becomes a file.
[[gnu::cold]] void warn_unknown_kind(const file_header *member)
{
    const char kind[2] = {member->unknown_kind, '\0'};
    sv_error_msg("%s: Unknown file type '%s', extracted as normal file", printable_name(member->name, 0),
                 printable_name(kind, 1));
}

void run_data_action(archive_handle *handle)
{
    if (handle->member->unknown_kind && handle->on_data == data_extract_all)
        warn_unknown_kind(handle->member);
    handle->on_data(handle);
}

// Keeps the whole name among the matched names while lists are in use, or
// releases it.
void keep_or_free(archive_handle *handle, char *name)
{
    if (handle->include_list || handle->exclude_list)
        llist_add_to(&handle->matched_names, name);
    else
        free(name);
}

// The data action gets the name and a hard link's target less their leading
// components, and they then pass every check a whole name does; the listing
// shows the whole name and the names asked for are matched against it. A
// member whose name has no more components is passed over, unlisted, though
// it counts as found. The whole strings are put away before the data action
// runs, so the handle owns every string when the action ends the run.
void run_stripped(archive_handle *handle, char *trailing_slash)
{
    file_header *member = handle->member;
    char *name = strip_member_components(member->name, handle->strip_components);
    if (name)
        handle->on_header(member);
    if (trailing_slash)
        *trailing_slash = '\0';
    keep_or_free(handle, member->name);
    member->name = name;
    if (!name) {
        data_skip(handle);
        return;
    }
    if (S_ISREG(member->mode) && member->link_to) {
        // A target without more components names nothing: the link fails.
        char *target = strip_member_components(member->link_to, handle->strip_components);
        free(member->link_to);
        member->link_to = target ? target : xstrdup("");
    }
    run_data_action(handle);
    free(member->name);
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
    } else if (handle->strip_components) {
        run_stripped(handle, trailing_slash);
    } else {
        // Listings show a directory as stored, with its slash; the data action
        // and the matched names see it without.
        handle->on_header(member);
        if (trailing_slash)
            *trailing_slash = '\0';
        run_data_action(handle);
        keep_or_free(handle, member->name);
    }
    member->name = nullptr;

    handle->position += member->size;
    free(member->link_to);
    member->link_to = nullptr;
    sparse_map_release(member->sparse);
    member->sparse = nullptr;
}
