// Walking a path and, on request, the tree below it, with one callback for
// directories and one for everything else.
//
// The walk holds a descriptor of every directory it is inside and examines
// and opens each entry relative to its directory (fstatat, openat), so every
// system call resolves one name, however deep the tree; the callbacks still
// receive the whole path, and with it the directory descriptor and name to
// reach the entry the same way.
#include "walk.h"

#include "messages.h"
#include "strutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int walk_accept(const char *, struct stat *, void *, int, const walk_location &)
{
    return 1;
}

namespace {

struct walk_job {
    unsigned flags;
    walk_callback on_file;
    walk_callback on_dir;
    void *user_data;
};

bool follows_links_at(unsigned flags, int depth)
{
    if (flags & WALK_FOLLOW_LINKS)
        return true;
    return depth == 0 && (flags & WALK_FOLLOW_TOP_LINKS);
}

// Path and error text, unless the caller asked for silence; the walk's result.
int walk_failed(const char *path, unsigned flags)
{
    if (!(flags & WALK_QUIET))
        sv_simple_perror_msg(printable_name(path, 0));
    return 0;
}

int call(walk_callback callback, int dir_fd, const char *name, const char *path, struct stat *st,
         const walk_job &job, int depth)
{
    return callback(path, st, job.user_data, depth, walk_location{dir_fd, name});
}

// A directory examined without following links is opened without following
// one: if the entry was replaced by a link after it was examined, the walk
// fails there instead of entering whatever the link points to.
DIR *open_directory(int dir_fd, const char *name, bool follow)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return dir;
}

// The entry name in the directory dir_fd, known to the callbacks as path.
int walk_at(int dir_fd, const char *name, const char *path, const walk_job &job, int depth)
{
    unsigned flags = job.flags;
    // A path the system could not look up as a whole is refused as it would
    // be: the callbacks, and whatever they hand the path to, take it whole.
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return walk_failed(path, flags);
    }
    struct stat st;
    bool follow = follows_links_at(flags, depth);
    if (fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // A link whose target is missing: the link itself goes to the file callback.
        if ((flags & WALK_DANGLING_OK) && errno == ENOENT && fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return call(job.on_file, dir_fd, name, path, &st, job, depth);
        return walk_failed(path, flags);
    }

    if (!S_ISDIR(st.st_mode))
        return call(job.on_file, dir_fd, name, path, &st, job, depth);
    if (!(flags & WALK_RECURSE))
        return call(job.on_dir, dir_fd, name, path, &st, job, depth);

    if (!(flags & WALK_DIR_AFTER)) {
        int verdict = call(job.on_dir, dir_fd, name, path, &st, job, depth);
        if (verdict == 0)
            return walk_failed(path, flags);
        if (verdict == 2)
            return 1;
    }

    DIR *dir = open_directory(dir_fd, name, follow);
    if (!dir)
        return walk_failed(path, flags);
    int inner_fd = dirfd(dir);
    int result = 1;
    while (struct dirent *entry = readdir(dir)) {
        char *child = concat_subpath_file(path, entry->d_name);
        if (!child)
            continue; // "." and ".."
        if (walk_at(inner_fd, entry->d_name, child, job, depth + 1) == 0)
            result = 0;
        free(child);
    }
    closedir(dir);

    // The record is the one taken before the contents were visited.
    if ((flags & WALK_DIR_AFTER) && call(job.on_dir, dir_fd, name, path, &st, job, depth) == 0)
        return walk_failed(path, flags);
    return result;
}

} // namespace

int recursive_action(const char *path, unsigned flags, walk_callback on_file, walk_callback on_dir,
                     void *user_data, int depth)
{
    walk_job job{flags, on_file ? on_file : walk_accept, on_dir ? on_dir : walk_accept, user_data};
    return walk_at(AT_FDCWD, path, path, job, depth);
}
