// Extraction of one member to disk: parents, the old entry, the new entry of
// each kind, then owner, permission bits and times (a directory's at the end
// of the run, see deferred_directories.h).
#include "archive.h"

#include "deferred_directories.h"
#include "deferred_links.h"
#include "messages.h"
#include "sparse.h"
#include "strutil.h"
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

// The member's name and hard-link target as extraction spells them (see
// normalise_member_path), kept from member to member and grown when a longer
// path comes; the process ends with them.
struct path_buffer {
    char *text;
    size_t capacity;
};
path_buffer name_buffer, target_buffer;

char *normalised_copy(path_buffer &buffer, const char *path)
{
    size_t length = strlen(path);
    if (length >= buffer.capacity) {
        buffer.text = static_cast<char *>(xrealloc(buffer.text, length + 1));
        buffer.capacity = length + 1;
    }
    memcpy(buffer.text, path, length + 1);
    normalise_member_path(buffer.text);
    return buffer.text;
}

// What a directory member finds standing at its name.
enum class found_entry { none, directory, link, other };

// A symbolic link (one that was there before, such as /bin over /usr/bin, or
// the placeholder of a pending one) is left as it stands and gets nothing;
// any other entry is no directory to reuse.
found_entry entry_for_directory(archive_handle *handle, const char *name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return found_entry::none;
    if (S_ISDIR(st.st_mode))
        return found_entry::directory;
    if (S_ISLNK(st.st_mode) || placeholder_with(handle, &st))
        return found_entry::link;
    return found_entry::other;
}

bool is_hard_link(const file_header *member)
{
    return S_ISREG(member->mode) && member->link_to && member->size == 0;
}

// Whether two names are links to one file (a hard link found made already
// is passed over without a word).
bool is_same_file(const char *name, const char *other)
{
    struct stat a, b;
    return lstat(name, &a) == 0 && lstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The member cannot be made: its failure has been reported. Its data is
// passed over, and extraction goes on with the next member.
void give_up_member(archive_handle *handle)
{
    handle->member_failed = 1;
    data_skip(handle);
}

// False when a parent could not be made (reported; the text is then left
// cut at the failing prefix, and the member is given up).
bool make_parents(char *name)
{
    char *slash = strrchr(name, '/');
    if (!slash)
        return true;
    *slash = '\0';
    bool made = sv_make_directory(name, -1, MAKE_DIR_PARENTS) == 0;
    *slash = '/';
    return made;
}

// False when the old entry stands still (reported).
bool remove_old(archive_handle *handle, const char *name)
{
    deferred_link *placeholder = placeholder_at(handle, name);
    if (unlink(name) != 0) {
        if (errno == ENOENT)
            return true;
        sv_perror_msg("can't remove old file %s", printable_name(name, 0));
        return false;
    }
    if (placeholder)
        cancel_deferred(placeholder);
    return true;
}

// With EXTRACT_KEEP_NEWER: whether the member goes on to be created (when
// not, its data has been passed over).
bool replace_if_older(archive_handle *handle, const char *name)
{
    const file_header *member = handle->member;
    struct stat st;
    if (lstat(name, &st) != 0) {
        if (errno == ENOENT)
            return true;
        sv_perror_msg("can't stat old file");
        give_up_member(handle);
        return false;
    }
    if (st.st_mtime < member->mtime) {
        deferred_link *placeholder = placeholder_with(handle, &st);
        if (unlink(name) != 0) {
            // An existing directory stays and is reused.
            if (errno != EISDIR) {
                sv_perror_msg("can't remove old file %s", printable_name(name, 0));
                give_up_member(handle);
                return false;
            }
        } else if (placeholder) {
            cancel_deferred(placeholder);
        }
        return true;
    }
    if (!(handle->extract_flags & EXTRACT_QUIET) && !S_ISDIR(member->mode))
        sv_error_msg("%s not created: newer or same age file exists", printable_name(name, 0));
    data_skip(handle);
    return false;
}

void set_times(struct timespec times[2], int64_t mtime)
{
    times[0].tv_sec = mtime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
}

// The process's file creation mask.
mode_t creation_mask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The mode a regular file is created with. Left to the creation mask
// (EXTRACT_NO_CHMOD), the member's permission bits without the set-ID and
// sticky bits, as GNU tar leaves them; otherwise the mode is set after the
// owner, and until then, while the data goes in, only the file's owner has
// what the mode gives.
mode_t file_creation_mode(const archive_handle *handle)
{
    const mode_t mode = handle->member->mode;
    uint32_t flags = handle->extract_flags;
    if (!(flags & EXTRACT_NO_CHMOD) && !(flags & EXTRACT_NO_CHOWN))
        return mode & 0700;
    return mode & 0777;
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

// A directory member's attributes wait for the end of the run. Without
// EXTRACT_NO_CHMOD they are its permission bits as stored; with it, those the
// creation mask leaves, and the set-ID and sticky bits stay as they are (as
// mkdir or the directory above gave them).
void defer_directory_member(archive_handle *handle, const char *name)
{
    const mode_t mode = handle->member->mode;
    if (handle->extract_flags & EXTRACT_NO_CHMOD)
        defer_directory(handle, name, mode & 0777 & ~creation_mask(), 0777);
    else
        defer_directory(handle, name, mode & 07777, 07777);
}

// The file this run is making: a fatal end while its data goes in (the
// archive cut short, a failed write or close) removes it, so that no part of
// a member is left to look like the whole.
const char *partial_file;

void remove_partial_file()
{
    unlink(partial_file);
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
    // Some file systems report a failed write only here.
    xclose(fd);
}

// The member's entry of each kind. The first try comes before any
// preparation (see create_entry): it reports nothing and returns the error
// that kept the entry from being made, leaving no trace, or -1 when the kind
// is not tried that way. Otherwise a failure is reported, noted and 0
// returned, as is success.

int extract_regular_file(archive_handle *handle, const char *name, bool first_try)
{
    bool truncate = !first_try && (handle->extract_flags & EXTRACT_TRUNCATE);
    if (truncate) {
        // Writing in place is for files: a node or FIFO standing at the name
        // would be opened as the device it names, or block the open for
        // good, so it goes first.
        struct stat st;
        if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) &&
            !remove_old(handle, name)) {
            give_up_member(handle);
            return 0;
        }
    }
    // O_NONBLOCK: a FIFO reached through a link that stood there before
    // fails the open instead of waiting for a reader.
    const int open_flags = O_WRONLY | O_CREAT | (truncate ? O_TRUNC | O_NONBLOCK : O_EXCL);
    int fd = open(name, open_flags, file_creation_mode(handle));
    if (fd < 0) {
        if (first_try)
            return errno;
        // An existing file kept by -k ends the run.
        if (errno == EEXIST && !(handle->extract_flags & EXTRACT_REPLACE_OLD))
            sv_perror_msg_and_die("can't open '%s'", printable_name(name, 0));
        sv_perror_msg("can't open '%s'", printable_name(name, 0));
        give_up_member(handle);
        return 0;
    }
    // An exclusive creation is certainly the entry at the name; a truncating
    // open may have followed a link that already stood there.
    struct stat st;
    if (truncate) {
        // Writing into a pending link's placeholder, at its name or through
        // a link made at once that leads to it, replaces that link.
        if (handle->deferred_links && fstat(fd, &st) == 0) {
            if (deferred_link *placeholder = placeholder_with(handle, &st))
                cancel_deferred(placeholder);
        }
        complete_regular_file(handle, fd, lstat(name, &st) == 0 && S_ISREG(st.st_mode));
        return 0;
    }
    partial_file = name;
    sv_push_die_cleanup(remove_partial_file);
    complete_regular_file(handle, fd, true);
    sv_pop_die_cleanup(remove_partial_file);
    return 0;
}

int extract_hard_link(archive_handle *handle, const char *name, const char *target, bool first_try)
{
    // A link to a pending symbolic link becomes a pending link with the same
    // text: a hard link to the placeholder would be a plain empty file.
    if (deferred_link *placeholder = placeholder_at(handle, target)) {
        if (first_try)
            return -1;
        defer_symlink(handle, name, deferred_target(placeholder), placeholder);
        return 0;
    }
    if (link(target, name) == 0)
        return 0;
    int error = errno;
    if (first_try)
        return error;
    if (!(handle->extract_flags & EXTRACT_QUIET))
        sv_perror_msg("can't create %slink from %s to %s", "hard", printable_name(name, 0),
                      printable_name(target, 1));
    note_member_failure(handle, error);
    return 0;
}

// A link that cannot lead out of its directory, made at once (see
// deferred_links.h).
int extract_symlink(archive_handle *handle, const char *name, const char *target, bool first_try)
{
    const file_header *member = handle->member;
    if (symlinkat(target, AT_FDCWD, name) == 0) {
        restore_owner_and_time(handle->extract_flags, AT_FDCWD, name, S_IFLNK, member->uid, member->gid, member->mtime);
        return 0;
    }
    if (first_try)
        return errno;
    warn_symlink(handle, name, target);
    return 0;
}

// A directory made here or found standing at the name gets the member's
// attributes at the end; a link standing there is left alone; anything else
// (an entry kept by -k) gets nothing, and the member is not made. On the first try an
// existing entry is reused as it would be after the preparation, unless its
// age is to be looked at first or it is to be left alone.
int extract_directory(archive_handle *handle, const char *name, bool first_try)
{
    const file_header *member = handle->member;
    // Its owner may write into it until its own mode comes at the end, and
    // nobody else gets more than that mode gives.
    int error = mkdir(name, (member->mode & 0777) | 0700) == 0 ? 0 : errno;
    const uint32_t decided_later = EXTRACT_KEEP_NEWER | EXTRACT_SKIP_OLD;
    bool look = error == EEXIST && !(first_try && (handle->extract_flags & decided_later));
    found_entry found = look ? entry_for_directory(handle, name) : found_entry::none;
    if (error == 0 || found == found_entry::directory) {
        if (error == 0 || !(handle->extract_flags & EXTRACT_KEEP_OLD_DIRECTORIES))
            defer_directory_member(handle, name);
        else
            defer_directory_times(handle, name);
        return 0;
    }
    if (found == found_entry::link)
        return 0;
    if (first_try)
        return error;
    if (!(handle->extract_flags & EXTRACT_QUIET)) {
        errno = error;
        sv_perror_msg("can't make dir %s", printable_name(name, 0));
    }
    note_member_failure(handle, error);
    return 0;
}

// Device nodes, FIFOs and sockets get their attributes when they were made
// (a change of owner then takes set-ID bits away, as it does on these).
int extract_node(archive_handle *handle, const char *name, bool first_try)
{
    const file_header *member = handle->member;
    uint32_t flags = handle->extract_flags;
    // Its mode comes whole from its creation, with the creation mask out of
    // the way unless the mask is to apply.
    bool exact = !(flags & EXTRACT_NO_CHMOD);
    mode_t mask = exact ? umask(0) : 0;
    int made = mknod(name, member->mode & (exact ? ~0u : ~07000u), static_cast<dev_t>(member->device));
    int error = errno;
    if (exact)
        umask(mask);
    if (made == 0) {
        restore_owner_and_time(flags, AT_FDCWD, name, member->mode & S_IFMT, member->uid, member->gid, member->mtime);
        return 0;
    }
    if (first_try)
        return error;
    if (!(handle->extract_flags & EXTRACT_QUIET))
        sv_perror_msg("can't create node %s", printable_name(name, 0));
    note_member_failure(handle, error);
    return 0;
}

// The one choice of the member's kind. The first try comes before any
// preparation: mostly nothing stands at the name and its directory exists;
// then making the parents and removing an old entry would find nothing to
// do, and the exclusive creation gives the same result they would. Returns 0
// when the member is complete (or, after the preparation, reported), else the
// error of the first try (-1: none was made).
int create_entry(archive_handle *handle, const char *name, const char *target, bool first_try)
{
    const file_header *member = handle->member;
    switch (member->mode & S_IFMT) {
    case S_IFREG:
        // Hard links get nothing restored.
        if (target)
            return extract_hard_link(handle, name, target, first_try);
        return extract_regular_file(handle, name, first_try);
    case S_IFLNK: {
        // Owner and time come when the link is made (see deferred_links.h).
        const char *link_target = member->link_to ? member->link_to : "";
        if (!symlink_must_wait(link_target))
            return extract_symlink(handle, name, link_target, first_try);
        if (first_try)
            return try_defer_symlink(handle, name, link_target);
        defer_symlink(handle, name, link_target);
        return 0;
    }
    case S_IFDIR:
        return extract_directory(handle, name, first_try);
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK:
        return extract_node(handle, name, first_try);
    default:
        if (first_try)
            return -1;
        sv_error_msg("unrecognized file type");
        give_up_member(handle);
        return 0;
    }
}

} // namespace

void restore_owner_and_time(uint32_t flags, int dir_fd, const char *name, mode_t type, uint32_t uid, uint32_t gid,
                            int64_t mtime)
{
    if (!(flags & EXTRACT_NO_CHOWN)) {
        int fd = openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type)
                (void)!fchownat(fd, "", uid, gid, AT_EMPTY_PATH);
            close(fd);
        }
    }
    if (flags & EXTRACT_RESTORE_MTIME) {
        struct timespec times[2];
        set_times(times, mtime);
        utimensat(dir_fd, name, times, AT_SYMLINK_NOFOLLOW);
    }
}

void note_member_failure(archive_handle *handle, int error)
{
    // Without EXTRACT_REPLACE_OLD every existing entry is kept on purpose.
    if (error == EEXIST && !(handle->extract_flags & EXTRACT_REPLACE_OLD))
        return;
    handle->member_failed = 1;
}

void data_extract_all(archive_handle *handle)
{
    file_header *member = handle->member;
    uint32_t flags = handle->extract_flags;

    // A name made only of unsafe parts, or only of "." and "/", names
    // nothing to create or change.
    char *name = normalised_copy(name_buffer, member->name);
    if (!name[0]) {
        data_skip(handle);
        return;
    }
    // A hard link's target is a member path as well, whatever the typeflag
    // that made the member a link: it must stay inside the directory too.
    const char *target = nullptr;
    if (is_hard_link(member))
        target = normalised_copy(target_buffer, strip_unsafe_prefix(member->link_to));

    int first_try = create_entry(handle, name, target, true);
    if (first_try == 0)
        return;
    // Whatever stands at the name stays as it is.
    if (first_try == EEXIST && (flags & EXTRACT_SKIP_OLD)) {
        if ((flags & EXTRACT_SAY_SKIPPED) && !(target && is_same_file(name, target)))
            sv_error_msg("%s: skipping existing file", printable_name(name, 0));
        data_skip(handle);
        return;
    }
    // The whole way. Something standing at the name shows that its directory
    // exists already.
    if ((flags & EXTRACT_MAKE_PARENTS) && first_try != EEXIST && !make_parents(name)) {
        give_up_member(handle);
        return;
    }

    if (flags & EXTRACT_REPLACE_OLD) {
        // An existing directory stays and is reused for a directory member,
        // and so does a link; anything else standing at the name is replaced
        // like an old file.
        bool keep = S_ISDIR(member->mode) ? entry_for_directory(handle, name) != found_entry::other
                                          : target && strcmp(target, name) == 0;
        if (!keep && !remove_old(handle, name)) {
            give_up_member(handle);
            return;
        }
        if (keep && !S_ISDIR(member->mode))
            return;
    } else if (flags & EXTRACT_KEEP_NEWER) {
        if (!replace_if_older(handle, name))
            return;
    }

    create_entry(handle, name, target, false);
}
