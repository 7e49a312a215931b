// Directory attributes that extraction holds back until the end of the run.
//
// A directory member's owner, permission bits and times are recorded when
// the directory is made (or found standing at its name) and applied by
// archive_finish after the deferred symbolic links, deepest directory first:
// the files extracted into a directory no longer change its time afterwards,
// and a directory without write permission still receives its contents.
// There is a record per directory member (one for consecutive members naming
// the same directory); of several for one directory, the last member's is
// applied last. Each record keeps the directory's identity, and the
// attributes go only to the directory opened at the end without following a
// link (O_DIRECTORY | O_NOFOLLOW) and found by fstat to be that one.
#pragma once

#include "archive.h"

#include <sys/types.h>

// Records the attributes of the directory member now standing at name as a
// directory. Of its permission bits, those in mode_mask become those of
// mode (which has no others); the others stay as they are then.
void defer_directory(archive_handle *handle, const char *name, mode_t mode, mode_t mode_mask);
/* The same for an existing directory that keeps its attributes: only the
 * member's times are applied at the end; its mode and owner stay. */
void defer_directory_times(archive_handle *handle, const char *name);
// Applies and drops every record (archive_finish calls it).
void apply_deferred_directories(archive_handle *handle);
