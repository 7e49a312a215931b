// Directory attributes held back until the end of extraction (see
// deferred_directories.h for the design).
#include "deferred_directories.h"

#include "deferred_links.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct deferred_directory {
    deferred_directory *next; // newest first; at the end, the next one as deep
    char *name;
    dev_t device;
    ino_t inode;
    unsigned depth; // components of the name
    uint32_t uid;
    uint32_t gid;
    mode_t mode;
    mode_t mode_mask;
    int64_t mtime;
    uint32_t directory; // the -C directory the name is relative to
};

// A normalised name the system takes has fewer than PATH_MAX bytes, so
// fewer than this many components.
constexpr unsigned most_components = PATH_MAX / 2 + 1;

namespace {

// Components of the name, as many as most_components allows.
unsigned count_components(const char *name)
{
    unsigned depth = 1;
    for (; *name && depth < most_components - 1; name++)
        depth += *name == '/';
    return depth;
}

bool is_recorded_directory(const deferred_directory *record, const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_ino == record->inode && st.st_dev == record->device;
}

// Owner first: a change of owner may clear set-ID bits that the mode then
// puts back. Failures are silent, as for every member. A directory its owner
// may not read (one that stood there before, found by an ordinary user)
// cannot be opened, and keeps what it has.
void apply_record(const archive_handle *handle, const deferred_directory *record)
{
    int fd = open(record->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && is_recorded_directory(record, st)) {
        uint32_t flags = handle->extract_flags;
        if (!(flags & EXTRACT_NO_CHOWN))
            (void)!fchown(fd, record->uid, record->gid);
        fchmod(fd, (st.st_mode & 07777 & ~record->mode_mask) | record->mode);
        if (flags & EXTRACT_RESTORE_MTIME) {
            struct timespec times[2];
            times[0].tv_sec = record->mtime;
            times[0].tv_nsec = 0;
            times[1] = times[0];
            futimens(fd, times);
        }
    }
    close(fd);
}

} // namespace

void defer_directory(archive_handle *handle, const char *name, mode_t mode, mode_t mode_mask)
{
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    // The same directory named again by the next directory member keeps its
    // one record.
    deferred_directory *record = handle->deferred_directories;
    if (!record)
        arm_fatal_completion(handle);
    if (!record || record->inode != st.st_ino || record->device != st.st_dev) {
        record = static_cast<deferred_directory *>(xmalloc(sizeof(deferred_directory)));
        record->next = handle->deferred_directories;
        handle->deferred_directories = record;
        record->name = xstrdup(name);
        record->device = st.st_dev;
        record->inode = st.st_ino;
        record->depth = count_components(name);
        record->directory = record_directory(handle);
    }
    const file_header *member = handle->member;
    record->uid = member->uid;
    record->gid = member->gid;
    record->mtime = member->mtime;
    record->mode = mode;
    record->mode_mask = mode_mask;
}

void defer_directory_times(archive_handle *handle, const char *name)
{
    defer_directory(handle, name, 0, 0);
    // The record made or renewed is the newest; it gets the owner the
    // directory has.
    struct stat st;
    deferred_directory *record = handle->deferred_directories;
    if (record && lstat(name, &st) == 0 && record->inode == st.st_ino && record->device == st.st_dev) {
        record->uid = st.st_uid;
        record->gid = st.st_gid;
    }
}

void apply_deferred_directories(archive_handle *handle)
{
    deferred_directory *newest = handle->deferred_directories;
    if (!newest)
        return;
    handle->deferred_directories = nullptr;
    // Deepest first, in archive order within one depth: a directory is
    // changed before the one holding it, which may lose the search
    // permission its contents need. Taken newest first, each record goes to
    // the front of the list of its depth.
    auto *by_depth = static_cast<deferred_directory **>(xmalloc_zeroed(most_components * sizeof(deferred_directory *)));
    while (deferred_directory *record = newest) {
        newest = record->next;
        record->next = by_depth[record->depth];
        by_depth[record->depth] = record;
    }
    for (unsigned depth = most_components - 1; depth > 0; depth--) {
        while (deferred_directory *record = by_depth[depth]) {
            by_depth[depth] = record->next;
            enter_record_directory(handle, record->directory);
            apply_record(handle, record);
            free(record->name);
            free(record);
        }
    }
    free(by_depth);
}
