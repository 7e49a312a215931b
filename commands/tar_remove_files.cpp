// --remove-files: each file goes once the archive holds it, directories once
// their contents are stored (and gone).
#include "tar_create.h"

#include "messages.h"
#include "strutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int remove_stored_file(archive_writer *writer, const char *path, const struct stat *st, const walk_location &at)
{
    // The archive is written up to this member before its file goes: a run
    // that cannot write it ends before removing anything it did not store.
    tar_output_flush(writer->out_fd);
    // The name must still lead to the file that was stored; the walk's
    // directory descriptor holds it, so only the last component is looked up.
    struct stat now;
    int look = writer->options->dereference ? 0 : AT_SYMLINK_NOFOLLOW;
    if (fstatat(at.dir_fd, at.name, &now, look) == 0 && (now.st_dev != st->st_dev || now.st_ino != st->st_ino)) {
        sv_error_msg("%s: file changed as we read it; not removed", printable_name(path, 0));
        return 0;
    }
    if (unlinkat(at.dir_fd, at.name, S_ISDIR(st->st_mode) ? AT_REMOVEDIR : 0) == 0)
        return 1;
    sv_perror_msg("can't remove '%s'", printable_name(path, 0));
    return 0;
}
