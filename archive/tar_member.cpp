// A member's description completed from its header block and the records
// before it: names, numbers, the kind of file and a sparse member's map.
#include "archive.h"
#include "tar_reader.h"

#include "messages.h"
#include "pax_header.h"
#include "sparse.h"
#include "strutil.h"
#include "tar_format.h"
#include "xfuncs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// The first present of: the member's extended header value, the global
// header's, a long name record's text and the header block's own field; the
// others are released.
char *choose_text(char **extended, const char *global, char **pending, char *from_block)
{
    char *chosen = nullptr;
    if (extended && *extended) {
        chosen = *extended;
        *extended = nullptr;
    } else if (global) {
        chosen = xstrdup(global);
    }
    if (*pending) {
        if (chosen)
            free(*pending);
        else
            chosen = *pending;
        *pending = nullptr;
    }
    if (chosen) {
        free(from_block);
        return chosen;
    }
    return from_block;
}

// The numbers an extended header carries replace the header block's.
void apply_numbers(file_header *member, const pax_header *values)
{
    if (!values)
        return;
    if (values->has_size)
        member->size = values->size;
    if (values->has_mtime)
        member->mtime = values->mtime;
    if (values->has_uid)
        member->uid = values->uid;
    if (values->has_gid)
        member->gid = values->gid;
}

char *member_name(const char *block, char typeflag, header_form form)
{
    // The old GNU sparse header has no prefix: those bytes hold its map; a v7
    // header ends before it.
    const char *prefix = tar::at(block, tar::PREFIX);
    if (!prefix[0] || typeflag == tar::GNU_SPARSE || form == header_form::v7)
        return xstrndup(tar::at(block, tar::NAME), tar::NAME.width);
    char *joined_prefix = xstrndup(prefix, tar::PREFIX.width);
    char *name = xstrndup(tar::at(block, tar::NAME), tar::NAME.width);
    char *path = concat_path_file(joined_prefix, name);
    free(joined_prefix);
    free(name);
    return path;
}

void strip_in_place(char *path)
{
    const char *kept = strip_unsafe_prefix(path);
    if (kept != path)
        overlapping_strcpy(path, kept);
}

// Type bits of the file-like kinds "0" to "7".
constexpr uint32_t type_bits(char typeflag)
{
    switch (typeflag) {
    case tar::SYMLINK:
        return S_IFLNK;
    case tar::CHAR_DEVICE:
        return S_IFCHR;
    case tar::BLOCK_DEVICE:
        return S_IFBLK;
    case tar::DIRECTORY:
        return S_IFDIR;
    case tar::FIFO:
        return S_IFIFO;
    default: /* regular, contiguous, hard link */
        return S_IFREG;
    }
}

} // namespace

// Names and numbers from the extended headers, the long name records and the
// header block, the kind of file, and a sparse member's map. The extended
// header stays with the handle until the member is complete, so a fatal end
// leaves nothing unowned.
void complete_member(archive_handle *handle, const char *block, char typeflag, header_form form)
{
    file_header *member = handle->member;
    pax_header *pax = handle->pending_pax;
    const pax_header *global = handle->global_pax;
    bool has_data = typeflag == tar::REGULAR || typeflag == tar::CONTIGUOUS || typeflag == tar::GNU_SPARSE;
    bool pax_sparse = pax && pax->sparse && typeflag != tar::GNU_SPARSE && has_data;
    if (pax_sparse && pax->sparse_name) {
        // The real name of a 0.1 or 1.0 member; path names a placeholder.
        free(pax->path);
        pax->path = pax->sparse_name;
        pax->sparse_name = nullptr;
    }
    member->name = choose_text(pax ? &pax->path : nullptr, global ? global->path : nullptr,
                               &handle->pending_long_name, member_name(block, typeflag, form));
    char *linkname = block[tar::LINKNAME.offset] != '\0'
                         ? xstrndup(tar::at(block, tar::LINKNAME), tar::LINKNAME.width)
                         : nullptr;
    member->link_to = choose_text(pax ? &pax->linkpath : nullptr, global ? global->linkpath : nullptr,
                                  &handle->pending_long_link, linkname);
    apply_numbers(member, global);
    apply_numbers(member, pax);
    // Old tars mark a directory by the slash that ends a regular member's
    // name, as the listing shows it; what data it has belongs to no file.
    if ((typeflag == tar::REGULAR || typeflag == tar::CONTIGUOUS) && last_char_is(member->name, '/')) {
        typeflag = tar::DIRECTORY;
        has_data = pax_sparse = false;
        data_skip(handle);
        handle->position += member->size;
    }
    // A sparse map for a member that is not a sparse file is lost.
    if (pax && (pax->sparse || pax->sparse_name) && !pax_sparse)
        warn_skipped(tar::PAX_EXTENDED);
    member->mode |= type_bits(typeflag);
    if (!has_data)
        member->size = 0;

    if (typeflag == tar::GNU_SPARSE)
        read_old_gnu_map(handle, block);
    else if (pax_sparse)
        take_pax_sparse(handle, pax);
    if (member->sparse) {
        sparse_status status = sparse_validate(member->sparse, member->size);
        if (status != sparse_status::valid)
            corrupted_sparse_header(status);
    }
    pax_header_release(pax);
    handle->pending_pax = nullptr;

    strip_in_place(member->name);
    // A hard link's target is a member path as well and must stay inside the
    // extraction directory; a symbolic link's target is only text.
    if (typeflag == tar::HARD_LINK && member->link_to)
        strip_in_place(member->link_to);
}

