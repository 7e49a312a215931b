// Extraction of one member to disk: parents, the old entry, the new entry of
// each kind, then owner, permission bits and times.
#include "archive.h"

#include "deferred_links.h"
#include "messages.h"
#include "sparse.h"
#include "walk.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Member data reaches the disk through one fixed buffer, large enough that
// most files take one read and one write.
char file_data_buffer[32 * 1024];

bool is_hard_link(const file_header *member)
{
    return S_ISREG(member->mode) && member->link_to && member->size == 0;
}

void make_parents(char *name)
{
    char *slash = strrchr(name, '/');
    if (!slash)
        return;
    // The result does not matter: a failure has printed its message and the
    // text is left cut at the failing prefix, which the following steps then
    // meet.
    *slash = '\0';
    sv_make_directory(name, -1, MAKE_DIR_PARENTS);
    *slash = '/';
}

void remove_old_or_die(archive_handle *handle, const char *name)
{
    deferred_link *placeholder = placeholder_at(handle, name);
    if (unlink(name) != 0) {
        if (errno != ENOENT)
            sv_perror_msg_and_die("can't remove old file %s", name);
        return;
    }
    if (placeholder)
        cancel_deferred(placeholder);
}

// With EXTRACT_KEEP_NEWER: whether the member goes on to be created.
bool replace_if_older(archive_handle *handle, const char *name)
{
    const file_header *member = handle->member;
    struct stat st;
    if (lstat(name, &st) != 0) {
        if (errno == ENOENT)
            return true;
        sv_perror_msg_and_die("can't stat old file");
    }
    if (st.st_mtime < member->mtime) {
        deferred_link *placeholder = placeholder_with(handle, &st);
        if (unlink(name) != 0) {
            // An existing directory stays and is reused.
            if (errno != EISDIR)
                sv_perror_msg_and_die("can't remove old file %s", name);
        } else if (placeholder) {
            cancel_deferred(placeholder);
        }
        return true;
    }
    if (!(handle->extract_flags & EXTRACT_QUIET) && !S_ISDIR(member->mode))
        sv_error_msg("%s not created: newer or same age file exists", name);
    data_skip(handle);
    return false;
}

void set_times(struct timespec times[2], int64_t mtime)
{
    times[0].tv_sec = mtime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
}

// Owner first: a change of owner clears set-user-id and set-group-id, which
// the change of mode then puts back as stored.
void restore_attributes_fd(const archive_handle *handle, int fd)
{
    const file_header *member = handle->member;
    uint32_t flags = handle->extract_flags;
    if (!(flags & EXTRACT_NO_CHOWN))
        (void)!fchown(fd, member->uid, member->gid);
    if (!(flags & EXTRACT_NO_CHMOD))
        fchmod(fd, member->mode & 07777);
    if (flags & EXTRACT_RESTORE_MTIME) {
        struct timespec times[2];
        set_times(times, member->mtime);
        futimens(fd, times);
    }
}

// By name, for entries that were not opened. A symbolic link standing at the
// name (one that existed before, where a directory or node member could not
// be made) is left alone: nothing acts through it on its target. An entry
// this call has just made is certainly none.
void restore_attributes_path(const archive_handle *handle, const char *name, bool just_made = false)
{
    const file_header *member = handle->member;
    uint32_t flags = handle->extract_flags;
    struct stat st;
    if (!just_made && (lstat(name, &st) != 0 || S_ISLNK(st.st_mode)))
        return;
    if (!(flags & EXTRACT_NO_CHOWN))
        (void)!lchown(name, member->uid, member->gid);
    if (!(flags & EXTRACT_NO_CHMOD))
        chmod(name, member->mode & 07777);
    if (flags & EXTRACT_RESTORE_MTIME) {
        struct timespec times[2];
        set_times(times, member->mtime);
        utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW);
    }
}

// The member's data into the file just opened, then its attributes.
void complete_regular_file(archive_handle *handle, int fd, bool restore)
{
    if (handle->member->sparse)
        copy_sparse_to_file(handle, fd, file_data_buffer);
    else
        copy_fd_exact_through(handle->archive_fd, fd, handle->member->size, file_data_buffer);
    if (restore)
        restore_attributes_fd(handle, fd);
    close(fd);
}

void extract_regular_file(archive_handle *handle, const char *name)
{
    const file_header *member = handle->member;
    bool truncate = handle->extract_flags & EXTRACT_TRUNCATE;
    if (truncate) {
        // Writing into a pending link's placeholder replaces that link.
        if (deferred_link *placeholder = placeholder_at(handle, name))
            cancel_deferred(placeholder);
    }
    int fd = xopen_mode(name, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_EXCL), member->mode & 07777);
    // An exclusive creation is certainly the entry at the name; a truncating
    // open may have followed a link that already stood there.
    struct stat st;
    complete_regular_file(handle, fd, !truncate || (lstat(name, &st) == 0 && S_ISREG(st.st_mode)));
}

void extract_hard_link(archive_handle *handle, const char *name)
{
    const file_header *member = handle->member;
    // A link to a pending symbolic link becomes a pending link with the same
    // text: a hard link to the placeholder would be a plain empty file.
    if (deferred_link *placeholder = placeholder_at(handle, member->link_to)) {
        defer_symlink(handle, name, deferred_target(placeholder));
        return;
    }
    if (link(member->link_to, name) != 0 && !(handle->extract_flags & EXTRACT_QUIET))
        sv_perror_msg("can't create %slink from %s to %s", "hard", name, member->link_to);
}

// Creation at the first try, before any preparation. Mostly nothing stands at
// the name and its directory exists; then making the parents and removing an
// old entry would find nothing to do, and the exclusive creation gives the
// same result they would. A failed try leaves no trace. Returns 0 when the
// member is complete, else the error of the try (-1: none was made).
int create_at_first_try(archive_handle *handle, const char *name)
{
    const file_header *member = handle->member;
    switch (member->mode & S_IFMT) {
    case S_IFREG: {
        if (is_hard_link(member)) {
            if (placeholder_at(handle, member->link_to))
                return -1;
            return link(member->link_to, name) == 0 ? 0 : errno;
        }
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, member->mode & 07777);
        if (fd < 0)
            return errno;
        complete_regular_file(handle, fd, true);
        return 0;
    }
    case S_IFDIR:
        // An existing entry is reused as it would be after the preparation,
        // unless its age is to be looked at first.
        if (mkdir(name, member->mode & 07777) == 0) {
            restore_attributes_path(handle, name, true);
            return 0;
        }
        if (errno != EEXIST || (handle->extract_flags & EXTRACT_KEEP_NEWER))
            return errno;
        restore_attributes_path(handle, name);
        return 0;
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK:
        if (mknod(name, member->mode, static_cast<dev_t>(member->device)) != 0)
            return errno;
        restore_attributes_path(handle, name, true);
        return 0;
    case S_IFLNK:
        return try_defer_symlink(handle, name, member->link_to ? member->link_to : "");
    default:
        return -1;
    }
}

} // namespace

void data_extract_all(archive_handle *handle)
{
    file_header *member = handle->member;
    char *name = member->name;
    uint32_t flags = handle->extract_flags;

    // A name made only of unsafe parts names nothing to create or change.
    if (!name[0]) {
        data_skip(handle);
        return;
    }

    int first_try = create_at_first_try(handle, name);
    if (first_try == 0)
        return;
    // The whole way. Something standing at the name shows that its directory
    // exists already.
    if ((flags & EXTRACT_MAKE_PARENTS) && first_try != EEXIST)
        make_parents(name);

    if (flags & EXTRACT_REPLACE_OLD) {
        if (!S_ISDIR(member->mode)) {
            if (is_hard_link(member) && strcmp(member->link_to, name) == 0)
                return;
            remove_old_or_die(handle, name);
        }
    } else if (flags & EXTRACT_KEEP_NEWER) {
        if (!replace_if_older(handle, name))
            return;
    }

    bool quiet = flags & EXTRACT_QUIET;
    switch (member->mode & S_IFMT) {
    case S_IFREG:
        if (is_hard_link(member)) {
            extract_hard_link(handle, name);
            return; // hard links get nothing restored
        }
        extract_regular_file(handle, name);
        return;
    case S_IFLNK:
        defer_symlink(handle, name, member->link_to ? member->link_to : "");
        return; // symbolic links get nothing restored
    case S_IFDIR:
        if (mkdir(name, member->mode & 07777) != 0 && errno != EEXIST && errno != EISDIR && !quiet)
            sv_perror_msg("can't make dir %s", name);
        break;
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK:
        if (mknod(name, member->mode, static_cast<dev_t>(member->device)) != 0 && !quiet)
            sv_perror_msg("can't create node %s", name);
        break;
    default:
        sv_error_msg_and_die("unrecognized file type");
    }
    // Also after a creation that failed or met an existing entry: an existing
    // directory gets the member's attributes.
    restore_attributes_path(handle, name);
}
