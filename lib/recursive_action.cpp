// Walking a path and, on request, the tree below it, with one callback for
// directories and one for everything else.
#include "walk.h"

#include "messages.h"
#include "strutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int walk_accept(const char *, struct stat *, void *, int)
{
    return 1;
}

namespace {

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
        sv_simple_perror_msg(path);
    return 0;
}

// A directory examined with lstat is opened without following a link: if the
// entry was replaced by a link after it was examined, the walk fails there
// instead of entering whatever the link points to.
DIR *open_directory(const char *path, bool follow)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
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

} // namespace

int recursive_action(const char *path, unsigned flags, walk_callback on_file, walk_callback on_dir,
                     void *user_data, int depth)
{
    if (!on_file)
        on_file = walk_accept;
    if (!on_dir)
        on_dir = walk_accept;

    struct stat st;
    bool follow = follows_links_at(flags, depth);
    int examined = follow ? stat(path, &st) : lstat(path, &st);
    if (examined != 0) {
        // A link whose target is missing: the link itself goes to the file callback.
        if ((flags & WALK_DANGLING_OK) && errno == ENOENT && lstat(path, &st) == 0)
            return on_file(path, &st, user_data, depth);
        return walk_failed(path, flags);
    }

    if (!S_ISDIR(st.st_mode))
        return on_file(path, &st, user_data, depth);
    if (!(flags & WALK_RECURSE))
        return on_dir(path, &st, user_data, depth);

    if (!(flags & WALK_DIR_AFTER)) {
        int verdict = on_dir(path, &st, user_data, depth);
        if (verdict == 0)
            return walk_failed(path, flags);
        if (verdict == 2)
            return 1;
    }

    DIR *dir = open_directory(path, follow);
    if (!dir)
        return walk_failed(path, flags);
    int result = 1;
    while (struct dirent *entry = readdir(dir)) {
        char *child = concat_subpath_file(path, entry->d_name);
        if (!child)
            continue; // "." and ".."
        if (recursive_action(child, flags, on_file, on_dir, user_data, depth + 1) == 0)
            result = 0;
        free(child);
    }
    closedir(dir);

    // The record is the one taken before the contents were visited.
    if ((flags & WALK_DIR_AFTER) && on_dir(path, &st, user_data, depth) == 0)
        return walk_failed(path, flags);
    return result;
}
