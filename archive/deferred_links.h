// Symbolic links of extraction: those made at once, and those held back
// until the end of the archive.
//
// A link whose text cannot lead out of the directory it stands in (a
// relative, non-empty text with no ".." component, however spelt) is made
// when its member comes, with the member's owner (as root) and time, without
// following it. A chain of such links resolves only below the directory of
// the first one, so a later member that goes through one lands inside the
// destination, as it would in a real directory there; a hard link to one
// links the link itself.
//
// Any other link (an absolute text, or one with a ".." component) first gets
// an empty placeholder file at its name; the link itself is made by
// archive_finish after the last member. While the archive is read, no such
// link stands in the tree, so no later member can be created, removed or
// written through one: a member below a placeholder meets a regular file
// (ENOTDIR), and an immediate link that leads to a placeholder leads to that
// file. A later member that replaces the placeholder, or writes into it
// through an immediate link, cancels the pending link, so the final tree is
// the one sequential extraction of an honest archive gives. A fatal end while
// links are pending completes them the same way (a fatal-end cleanup), so no
// placeholder outlives the run; the directory attributes held back (see
// deferred_directories.h) follow the links.
#pragma once

#include "archive.h"

#include <sys/stat.h>

// Whether a link holding target waits for the end of the archive: true for
// an empty or absolute text and for one with a ".." component.
bool symlink_must_wait(const char *target);
// Creates the placeholder and records the link, with the current member's
// owner and time, or those of the pending link same_as (a hard link to it,
// made at the end as another name of that link where it can be); a failure
// is reported as the link creation's own failure.
void defer_symlink(archive_handle *handle, const char *name, const char *target,
                   deferred_link *same_as = nullptr);
// The same without a report: 0, or the error that kept the placeholder from
// being made (nothing was made then), or -1 for a target no link can hold.
int try_defer_symlink(archive_handle *handle, const char *name, const char *target,
                      deferred_link *same_as = nullptr);
// The pending link whose placeholder stands at path, or null. Costs nothing
// while no link is pending.
deferred_link *placeholder_at(archive_handle *handle, const char *path);
// As placeholder_at, for an entry already examined with lstat.
deferred_link *placeholder_with(archive_handle *handle, const struct stat *st);
// The placeholder has been replaced: the link will not be made.
void cancel_deferred(deferred_link *link);
// The text the pending link will hold.
const char *deferred_target(const deferred_link *link);

// Records are completed in the directory they were made in: with -C per
// name the run moves between directories, and every record stays pending
// until the end (a link made on leaving a directory would stand in the tree
// when the run comes back to it, and later members could go through it).
// The directory a record is made in, and the move back to it.
uint32_t record_directory(const archive_handle *handle);
void enter_record_directory(archive_handle *handle, uint32_t directory);

// From the first record held back on: a fatal end completes the records as
// archive_finish does.
void arm_fatal_completion(archive_handle *handle);

// The owner (unless EXTRACT_NO_CHOWN) and time of an entry just made that
// is not opened for its data (a link, a node), without following a link: the
// owner through a descriptor of what stands at name (in dir_fd, or AT_FDCWD),
// taken only if it is of the given type; the time by name.
void restore_owner_and_time(uint32_t flags, int dir_fd, const char *name, mode_t type, uint32_t uid, uint32_t gid,
                            int64_t mtime);

// The warning of a symbolic link that could not be made (errno says why),
// counted as a member failure.
void warn_symlink(archive_handle *handle, const char *name, const char *target);

// A member extraction could not create: its warning has been given; the run
// will end with status 1 unless an entry kept on purpose stood in the way
// (error EEXIST without EXTRACT_REPLACE_OLD).
void note_member_failure(archive_handle *handle, int error);
