// Symbolic-link members held back until the end of the archive, and the rule
// of which wait (see deferred_links.h for the design).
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
    // A hard link to the pending link same_as; and for a link that hard
    // links name, the identity of the link made, once made.
    deferred_link *same_as;
    bool has_hard_links;
    bool made;
    dev_t made_device;
    ino_t made_inode;
};

namespace {

// The pending links by the inode of their placeholder: whatever a member
// finds standing at a name is looked up here in constant time. Open
// addressing, at most half full; a cancelled record stays (its inode may
// come back as a newer placeholder's, so the search passes over it). The
// table serves the handle whose links it holds and starts empty with the
// first link of a run.
struct placeholder_table {
    const archive_handle *owner;
    deferred_link **slots;
    size_t capacity; // a power of two, or 0
    size_t used;
};
placeholder_table placeholders;

size_t slot_of(ino_t inode, size_t capacity)
{
    uint64_t mixed = static_cast<uint64_t>(inode) * 0x9e3779b97f4a7c15u;
    return static_cast<size_t>(mixed >> 32) & (capacity - 1);
}

void clear_placeholders()
{
    free(placeholders.slots);
    placeholders = placeholder_table{};
}

void insert_placeholder(deferred_link *link)
{
    placeholder_table &table = placeholders;
    if (2 * (table.used + 1) > table.capacity) {
        size_t capacity = table.capacity ? 2 * table.capacity : 64;
        auto **slots = static_cast<deferred_link **>(xmalloc_zeroed(capacity * sizeof(deferred_link *)));
        for (size_t i = 0; i < table.capacity; i++) {
            if (deferred_link *old = table.slots[i]) {
                size_t at = slot_of(old->placeholder_inode, capacity);
                while (slots[at])
                    at = (at + 1) & (capacity - 1);
                slots[at] = old;
            }
        }
        free(table.slots);
        table.slots = slots;
        table.capacity = capacity;
    }
    size_t at = slot_of(link->placeholder_inode, table.capacity);
    while (table.slots[at])
        at = (at + 1) & (table.capacity - 1);
    table.slots[at] = link;
    table.used++;
}

deferred_link *find_placeholder(const struct stat *st)
{
    const placeholder_table &table = placeholders;
    if (!table.capacity)
        return nullptr;
    for (size_t at = slot_of(st->st_ino, table.capacity); deferred_link *link = table.slots[at];
         at = (at + 1) & (table.capacity - 1)) {
        if (!link->cancelled && link->placeholder_inode == st->st_ino && link->placeholder_device == st->st_dev)
            return link;
    }
    return nullptr;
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

// The directory of the links being made, opened once for a run of links
// that lie in it (an archive keeps a directory's members together): each
// link then costs lookups of its last component only. A placeholder was made
// while no link of this archive stood in the tree, and the directory is
// opened as its path stands now; the placeholder's identity, checked in the
// directory opened, shows that it is the place the member was given.
struct link_directory {
    char *path = nullptr; // as the link's name spells it; null: none open
    int fd = AT_FDCWD;

    ~link_directory() { leave(); }
    void leave()
    {
        if (fd >= 0)
            close(fd);
        fd = AT_FDCWD;
        free(path);
        path = nullptr;
    }
    // The descriptor of the directory holding name, and in *base its last
    // component; -1 when that directory cannot be opened.
    int of(const char *name, const char **base)
    {
        const char *slash = strrchr(name, '/');
        *base = slash ? slash + 1 : name;
        if (!slash) {
            leave();
            return AT_FDCWD;
        }
        size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
        if (path && strlen(path) == length && memcmp(path, name, length) == 0)
            return fd;
        leave();
        path = xstrndup(name, length);
        fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd;
    }
};

void note_made(deferred_link *link, const struct stat &st)
{
    link->made = true;
    link->made_device = st.st_dev;
    link->made_inode = st.st_ino;
}

// A hard link to a pending link becomes another name of the link made for
// the first, as in the tree archived, where that one was made in the same -C
// directory and still stands there as made.
bool link_as_same(deferred_link *link, int dir_fd, const char *base, link_directory &sources)
{
    const deferred_link *first = link->same_as;
    if (!first || !first->made || first->directory != link->directory)
        return false;
    const char *first_base = nullptr;
    int first_dir = sources.of(first->name, &first_base);
    struct stat st;
    if (first_dir == -1 || fstatat(first_dir, first_base, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
        st.st_ino != first->made_inode || st.st_dev != first->made_device)
        return false;
    if (linkat(first_dir, first_base, dir_fd, base, 0) != 0)
        return false;
    note_made(link, st);
    return true;
}

// Replaces the placeholder standing at base in dir_fd by the link; anything
// else standing there (the placeholder replaced since) is left alone. The
// directories holding links get their times after this (see
// deferred_directories.h).
void make_link(archive_handle *handle, deferred_link *link, int dir_fd, const char *base, link_directory &sources)
{
    struct stat st;
    if (fstatat(dir_fd, base, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_ino != link->placeholder_inode || st.st_dev != link->placeholder_device)
        return;
    if (unlinkat(dir_fd, base, 0) != 0) {
        warn_symlink(handle, link->name, link->target);
        return;
    }
    if (link_as_same(link, dir_fd, base, sources))
        return;
    if (symlinkat(link->target, dir_fd, base) != 0) {
        warn_symlink(handle, link->name, link->target);
        return;
    }
    restore_owner_and_time(handle->extract_flags, dir_fd, base, S_IFLNK, link->uid, link->gid, link->mtime);
    if (link->has_hard_links && fstatat(dir_fd, base, &st, AT_SYMLINK_NOFOLLOW) == 0)
        note_made(link, st);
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

void warn_symlink(archive_handle *handle, const char *name, const char *target)
{
    int error = errno;
    if (!(handle->extract_flags & EXTRACT_QUIET))
        sv_perror_msg("can't create %slink from %s to %s", "sym", printable_name(name, 0), printable_name(target, 1));
    note_member_failure(handle, error);
}

bool symlink_must_wait(const char *target)
{
    if (target[0] == '\0' || target[0] == '/')
        return true;
    // Component by component, each begins at target or after a slash.
    for (const char *component = target;;) {
        if (component[0] == '.' && component[1] == '.' && (component[2] == '/' || component[2] == '\0'))
            return true;
        const char *slash = strchr(component, '/');
        if (!slash)
            return false;
        component = slash + 1;
    }
}

int try_defer_symlink(archive_handle *handle, const char *name, const char *target, deferred_link *same_as)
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
    link->same_as = same_as;
    link->has_hard_links = false;
    link->made = false;
    if (same_as)
        same_as->has_hard_links = true;
    if (!handle->deferred_links || placeholders.owner != handle) {
        clear_placeholders();
        placeholders.owner = handle;
    }
    insert_placeholder(link);
    handle->deferred_links = link;
    arm_fatal_completion(handle);
    return 0;
}

void defer_symlink(archive_handle *handle, const char *name, const char *target, deferred_link *same_as)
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
    if (!handle->deferred_links || placeholders.owner != handle)
        return nullptr;
    return find_placeholder(st);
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

    clear_placeholders();
    link_directory directory, sources;
    uint32_t current_directory = UINT32_MAX;
    for (deferred_link *link = in_order; link; link = link->next) {
        // Each link is made in the -C directory its member was extracted in;
        // a change of directory closes the ones of the links before.
        if (link->directory != current_directory) {
            directory.leave();
            sources.leave();
            enter_record_directory(handle, link->directory);
            current_directory = link->directory;
        }
        const char *base = nullptr;
        int dir_fd = link->cancelled ? -1 : directory.of(link->name, &base);
        if (dir_fd != -1)
            make_link(handle, link, dir_fd, base, sources);
    }
    directory.leave();
    sources.leave();
    // The records of hard links look back at earlier ones: all go at the end.
    while (deferred_link *link = in_order) {
        in_order = link->next;
        free(link->name);
        free(link->target);
        free(link);
    }
    apply_deferred_directories(handle);
}
