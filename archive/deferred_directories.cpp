// Directory attributes held back until the end of extraction (see
// deferred_directories.h for the design).
#include "deferred_directories.h"

#include "deferred_links.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct deferred_directory {
    deferred_directory *next; // archive order
    char *name;
    dev_t device;
    ino_t inode;
    unsigned depth; // components of the name
    uint32_t uid;
    uint32_t gid;
    mode_t mode;
    mode_t mode_mask;
    int64_t mtime;
};

// The records in archive order, and a table of them by identity, open
// addressing with linear probing, at most half full.
struct deferred_directory_table {
    deferred_directory *first;
    deferred_directory **last_next;
    deferred_directory **slots;
    size_t slot_count; // a power of two
    size_t count;
    unsigned max_depth;
};

namespace {

size_t identity_hash(dev_t device, ino_t inode)
{
    uint64_t key = static_cast<uint64_t>(inode) * 0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(device);
    return static_cast<size_t>(key ^ (key >> 29));
}

// The slot of the record for this identity, or the empty slot it would take.
deferred_directory **find_slot(deferred_directory_table *dirs, dev_t device, ino_t inode)
{
    size_t mask = dirs->slot_count - 1;
    for (size_t i = identity_hash(device, inode) & mask;; i = (i + 1) & mask) {
        deferred_directory *record = dirs->slots[i];
        if (!record || (record->inode == inode && record->device == device))
            return &dirs->slots[i];
    }
}

void grow_table(deferred_directory_table *dirs)
{
    deferred_directory **old = dirs->slots;
    size_t old_count = dirs->slot_count;
    dirs->slot_count = old_count ? old_count * 2 : 64;
    dirs->slots = static_cast<deferred_directory **>(xmalloc_zeroed(dirs->slot_count * sizeof *dirs->slots));
    for (size_t i = 0; i < old_count; i++) {
        if (old[i])
            *find_slot(dirs, old[i]->device, old[i]->inode) = old[i];
    }
    free(old);
}

unsigned count_components(const char *name)
{
    unsigned depth = 1;
    for (; *name; name++)
        depth += *name == '/';
    return depth;
}

// Owner first: a change of owner may clear set-ID bits that the mode then
// puts back. Through the descriptor when there is one, else by name without
// following a link. Failures are silent, as for every member.
void apply_attributes(const archive_handle *handle, const deferred_directory *record, int fd,
                      const struct stat &st)
{
    uint32_t flags = handle->extract_flags;
    const char *name = record->name;
    if (!(flags & EXTRACT_NO_CHOWN)) {
        if (fd >= 0)
            (void)!fchown(fd, record->uid, record->gid);
        else
            (void)!lchown(name, record->uid, record->gid);
    }
    mode_t mode = (st.st_mode & 07777 & ~record->mode_mask) | (record->mode & record->mode_mask);
    if (fd >= 0)
        fchmod(fd, mode);
    else
        fchmodat(AT_FDCWD, name, mode, AT_SYMLINK_NOFOLLOW);
    if (flags & EXTRACT_RESTORE_MTIME) {
        struct timespec times[2];
        times[0].tv_sec = record->mtime;
        times[0].tv_nsec = 0;
        times[1] = times[0];
        if (fd >= 0)
            futimens(fd, times);
        else
            utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW);
    }
}

bool is_recorded_directory(const deferred_directory *record, const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_ino == record->inode && st.st_dev == record->device;
}

void apply_record(const archive_handle *handle, const deferred_directory *record)
{
    struct stat st;
    int fd = open(record->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (fstat(fd, &st) == 0 && is_recorded_directory(record, st))
            apply_attributes(handle, record, fd, st);
        close(fd);
        return;
    }
    // A directory its owner may not read (only an ordinary user meets one)
    // is reached by name; nothing there follows a link.
    if (errno == EACCES && lstat(record->name, &st) == 0 && is_recorded_directory(record, st))
        apply_attributes(handle, record, -1, st);
}

} // namespace

void defer_directory(archive_handle *handle, const char *name, mode_t mode, mode_t mode_mask)
{
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    deferred_directory_table *dirs = handle->deferred_directories;
    if (!dirs) {
        dirs = handle->deferred_directories =
            static_cast<deferred_directory_table *>(xmalloc_zeroed(sizeof(deferred_directory_table)));
        dirs->last_next = &dirs->first;
        grow_table(dirs);
        arm_fatal_completion(handle);
    }
    deferred_directory **slot = find_slot(dirs, st.st_dev, st.st_ino);
    deferred_directory *record = *slot;
    if (!record) {
        record = *slot = static_cast<deferred_directory *>(xmalloc(sizeof(deferred_directory)));
        record->next = nullptr;
        record->name = xstrdup(name);
        record->device = st.st_dev;
        record->inode = st.st_ino;
        record->depth = count_components(name);
        if (record->depth > dirs->max_depth)
            dirs->max_depth = record->depth;
        *dirs->last_next = record;
        dirs->last_next = &record->next;
        if (++dirs->count * 2 >= dirs->slot_count)
            grow_table(dirs);
    }
    const file_header *member = handle->member;
    record->uid = member->uid;
    record->gid = member->gid;
    record->mtime = member->mtime;
    record->mode = mode;
    record->mode_mask = mode_mask;
}

void apply_deferred_directories(archive_handle *handle)
{
    deferred_directory_table *dirs = handle->deferred_directories;
    if (!dirs)
        return;
    handle->deferred_directories = nullptr;
    // Deepest first, in archive order within one depth (a counting sort by
    // depth): a directory is changed before the one holding it, which may
    // lose the search permission its contents need.
    unsigned depths = dirs->max_depth + 1;
    auto *starts = static_cast<size_t *>(xmalloc_zeroed((depths + 1) * sizeof(size_t)));
    for (const deferred_directory *record = dirs->first; record; record = record->next)
        starts[dirs->max_depth - record->depth + 1]++;
    for (unsigned i = 1; i <= depths; i++)
        starts[i] += starts[i - 1];
    auto *order = static_cast<deferred_directory **>(xmalloc(dirs->count * sizeof(deferred_directory *)));
    for (deferred_directory *record = dirs->first; record; record = record->next)
        order[starts[dirs->max_depth - record->depth]++] = record;
    for (size_t i = 0; i < dirs->count; i++) {
        apply_record(handle, order[i]);
        free(order[i]->name);
        free(order[i]);
    }
    free(order);
    free(starts);
    free(dirs->slots);
    free(dirs);
}
