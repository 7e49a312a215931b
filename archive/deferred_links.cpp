// Symbolic-link members held back until the end of the archive (see
// deferred_links.h for the design).
#include "deferred_links.h"

#include "deferred_directories.h"
#include "messages.h"
#include "name_selection.h"
#include "strutil.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct deferred_link {
    deferred_link *next;
    char *name;
    char *target;
    dev_t placeholder_device; // identity of the placeholder file
    ino_t placeholder_inode;
    uint32_t uid; // the link's owner and time, as the member had them
    uint32_t gid;
    int64_t mtime;
    uint32_t directory; // the -C directory it was made in (see record_directory)
    bool cancelled;
};

namespace {

void warn_symlink(archive_handle *handle, const char *name, const char *target)
{
    int error = errno;
    if (!(handle->extract_flags & EXTRACT_QUIET))
        sv_perror_msg("can't create %slink from %s to %s", "sym", printable_name(name, 0), printable_name(target, 1));
    note_member_failure(handle, error);
}

// A fatal end while records are pending completes them as the end of the
// archive would: otherwise empty placeholder files would stand where the
// archive had links, and directories would lack their attributes. Only the
// process that made the records does it.
archive_handle *pending_links_handle;
pid_t pending_links_process;
bool fatal_completion_armed;

void complete_links_on_fatal_end()
{
    fatal_completion_armed = false;
    if (getpid() == pending_links_process)
        archive_finish(pending_links_handle);
}

void disarm_fatal_completion()
{
    if (!fatal_completion_armed)
        return;
    fatal_completion_armed = false;
    sv_pop_die_cleanup(complete_links_on_fatal_end);
}

// Replaces the placeholder by the link. The directories holding links get
// their times after this (see deferred_directories.h).
void make_link(archive_handle *handle, deferred_link *link)
{
    if (unlink(link->name) != 0 || symlink(link->target, link->name) != 0) {
        warn_symlink(handle, link->name, link->target);
        return;
    }
    restore_owner_and_time(handle->extract_flags, link->name, S_IFLNK, link->uid, link->gid, link->mtime);
}

} // namespace

void arm_fatal_completion(archive_handle *handle)
{
    if (fatal_completion_armed)
        return;
    pending_links_handle = handle;
    pending_links_process = getpid();
    fatal_completion_armed = true;
    sv_push_die_cleanup(complete_links_on_fatal_end);
}

int try_defer_symlink(archive_handle *handle, const char *name, const char *target, const deferred_link *same_as)
{
    // symlink() refuses an empty target.
    if (!target[0])
        return -1;
    // Exclusive creation, like symlink() itself: an existing entry (left by
    // -k) fails here with the error symlink() would give.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    struct stat st;
    int stat_result = fstat(fd, &st);
    int stat_error = errno;
    close(fd);
    if (stat_result != 0) {
        unlink(name);
        return stat_error;
    }
    auto *link = static_cast<deferred_link *>(xmalloc(sizeof(deferred_link)));
    link->next = handle->deferred_links;
    link->name = xstrdup(name);
    link->target = xstrdup(target);
    link->placeholder_device = st.st_dev;
    link->placeholder_inode = st.st_ino;
    const file_header *member = handle->member;
    link->uid = same_as ? same_as->uid : member->uid;
    link->gid = same_as ? same_as->gid : member->gid;
    link->mtime = same_as ? same_as->mtime : member->mtime;
    link->cancelled = false;
    link->directory = record_directory(handle);
    handle->deferred_links = link;
    arm_fatal_completion(handle);
    return 0;
}

void defer_symlink(archive_handle *handle, const char *name, const char *target, const deferred_link *same_as)
{
    int error = try_defer_symlink(handle, name, target, same_as);
    if (error == 0)
        return;
    // Say now what symlink() would say at the end.
    errno = error == -1 ? ENOENT : error;
    warn_symlink(handle, name, target);
}

deferred_link *placeholder_with(archive_handle *handle, const struct stat *st)
{
    // Placeholders are empty regular files with a single name.
    if (!S_ISREG(st->st_mode) || st->st_size != 0 || st->st_nlink != 1)
        return nullptr;
    for (deferred_link *link = handle->deferred_links; link; link = link->next) {
        if (!link->cancelled && link->placeholder_inode == st->st_ino && link->placeholder_device == st->st_dev)
            return link;
    }
    return nullptr;
}

deferred_link *placeholder_at(archive_handle *handle, const char *path)
{
    if (!handle->deferred_links)
        return nullptr;
    struct stat st;
    if (lstat(path, &st) != 0)
        return nullptr;
    return placeholder_with(handle, &st);
}

void cancel_deferred(deferred_link *link)
{
    link->cancelled = true;
}

const char *deferred_target(const deferred_link *link)
{
    return link->target;
}

uint32_t record_directory(const archive_handle *handle)
{
    return handle->selection ? handle->selection->current_directory : 0;
}

void enter_record_directory(archive_handle *handle, uint32_t directory)
{
    if (handle->selection)
        select_enter_directory(handle->selection, directory);
}

void archive_finish(archive_handle *handle)
{
    disarm_fatal_completion();
    // Archive order: the list is newest first.
    deferred_link *in_order = nullptr;
    while (deferred_link *link = handle->deferred_links) {
        handle->deferred_links = link->next;
        link->next = in_order;
        in_order = link;
    }

    while (deferred_link *link = in_order) {
        in_order = link->next;
        // Only our own placeholder is replaced. The placeholder lies where the
        // member was created while no link of this archive existed, so the
        // link is made in the same place.
        struct stat st;
        enter_record_directory(handle, link->directory);
        if (!link->cancelled && lstat(link->name, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_ino == link->placeholder_inode && st.st_dev == link->placeholder_device)
            make_link(handle, link);
        free(link->name);
        free(link->target);
        free(link);
    }
    apply_deferred_directories(handle);
}
