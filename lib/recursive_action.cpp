// Walking a path and, on request, the tree below it, with one callback for
// directories and one for everything else.
//
// The walk works relative to the directory it is in (fstatat, openat), so
// every system call resolves one name, and it holds a fixed number of
// descriptors whatever the depth: a directory's names are read whole before
// any of them is visited, and while the walk is below a directory, that
// directory is not open. Entering one, the walk opens it without following a
// link (unless it follows links) and checks with fstat that it is the
// directory it examined; leaving it, it opens ".." (or, where that is not the
// directory above, as after a followed link, the directory's path) and checks
// that it is the directory it left. An entry swapped for a link or another
// directory between the look and the open is therefore never entered. The
// callbacks receive the whole path, and with it the directory descriptor and
// name to reach the entry the same way. The whole paths are one buffer that
// grows by a name on the way down and is cut back on the way up, so a
// visit costs the length of its own name, not that of the path.
#include "walk.h"

#include "messages.h"
#include "sort_strings.h"
#include "strutil.h"
#include "xfuncs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int walk_accept(const char *, struct stat *, void *, int, const walk_location &)
{
    return 1;
}

namespace {

// A directory descriptor closed on the way down and not found again on the
// way up (AT_FDCWD is negative too).
constexpr int lost_fd = -1;

struct walk_job {
    unsigned flags;
    walk_callback on_file;
    walk_callback on_dir;
    void *user_data;
};

// The path of the entry being visited: the starting path and the names below
// it, each after one '/'.
struct walk_path {
    char *text;
    size_t length;
    size_t capacity;
};

// Appends "/name" (no '/' after a path that ends in one); the old length,
// to cut the path back to.
size_t enter_name(walk_path &path, const char *name)
{
    size_t old_length = path.length;
    bool separator = !old_length || path.text[old_length - 1] != '/';
    size_t name_size = strlen(name) + 1;
    // Sizes of names held in memory: the sum cannot wrap.
    size_t needed = old_length + separator + name_size;
    if (needed > path.capacity) {
        path.capacity = needed * 2;
        path.text = static_cast<char *>(xrealloc(path.text, path.capacity));
    }
    if (separator)
        path.text[path.length++] = '/';
    memcpy(path.text + path.length, name, name_size);
    path.length += name_size - 1;
    return old_length;
}

void leave_name(walk_path &path, size_t old_length)
{
    path.length = old_length;
    path.text[old_length] = '\0';
}

// The directory holding the entries being visited, as the walk examined it:
// what it must find again on its way back up. Its path is the first
// path_length bytes of the walk's path.
struct walk_holder {
    const struct stat *st;
    size_t path_length;
};

bool follows_links_at(unsigned flags, int depth)
{
    if (flags & WALK_FOLLOW_LINKS)
        return true;
    return depth == 0 && (flags & WALK_FOLLOW_TOP_LINKS);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Path (escaped for the terminal) and error text, unless the caller asked
// for silence; the walk's result.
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

// An entry the directory lists as a regular file, opened and examined through
// its descriptor: one lookup of the name serves the examination and the
// reading. -1 when that cannot be had (unreadable, gone, or no longer a
// regular file: a link is never followed, and anything else opened is closed
// at once), and the entry is then examined by name.
int open_regular_file(int dir_fd, const char *name, struct stat &st)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The directory name in dir_fd, opened if it is still the one examined as
// expected; else -1 with errno set (ENOENT: something else stands there now).
int open_same_directory(int dir_fd, const char *name, const struct stat &expected, bool follow)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !same_file(opened, expected)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// The names of the directory open at fd, each after a byte of its type as
// the directory gives it (DT_*) and ended by a NUL, and the whole list by an
// empty name, in new memory ("." and ".." left out); null after a failed
// read. The records come straight from the system (a struct dirent
// each, as both C libraries lay them out for getdents64), through one buffer
// that is free again before the walk goes below.
char *read_names(int fd)
{
    static struct dirent records[16];
    size_t used = 0, capacity = 256;
    char *names = static_cast<char *>(xmalloc(capacity));
    for (;;) {
        ssize_t filled = getdents64(fd, records, sizeof records);
        if (filled <= 0) {
            if (filled == 0)
                break;
            free(names);
            return nullptr;
        }
        for (ssize_t at = 0; at < filled;) {
            const auto *entry = reinterpret_cast<const struct dirent *>(reinterpret_cast<const char *>(records) + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
                continue;
            size_t size = strlen(name) + 1;
            // Room for this record and the closing one.
            while (capacity - used < size + 3) {
                capacity *= 2;
                names = static_cast<char *>(xrealloc(names, capacity));
            }
            names[used++] = static_cast<char>(entry->d_type);
            memcpy(names + used, name, size);
            used += size;
        }
    }
    names[used] = DT_UNKNOWN;
    names[used + 1] = '\0';
    return names;
}

// The record after the one at entry.
const char *next_record(const char *entry)
{
    return entry + 1 + strlen(entry + 1) + 1;
}

// The same list of names in byte order, in new memory (the old is freed).
char *sorted_names(char *names)
{
    size_t count = 0;
    const char *end = names;
    for (; end[1]; end = next_record(end))
        count++;
    size_t size = static_cast<size_t>(end - names) + 2;
    // A size past the address space is refused as too much memory.
    const char **order = static_cast<const char **>(
        xmalloc(count > SIZE_MAX / sizeof(char *) ? SIZE_MAX : count * sizeof(char *)));
    const char *entry = names;
    for (size_t i = 0; i < count; entry = next_record(entry), i++)
        order[i] = entry + 1;
    sort_strings(order, count);
    char *sorted = static_cast<char *>(xmalloc(size));
    char *at = sorted;
    for (size_t i = 0; i < count; i++) {
        // The name with its type byte before it.
        size_t length = strlen(order[i]) + 2;
        memcpy(at, order[i] - 1, length);
        at += length;
    }
    at[0] = DT_UNKNOWN;
    at[1] = '\0';
    free(order);
    free(names);
    return sorted;
}

// Back from below to the holder, through ".." of the directory just left
// (inner_fd, unless it was lost), else by its path; lost_fd when it is gone
// (reported). The path is left whole.
int reopen_holder(int inner_fd, const walk_holder &holder, walk_path &path, unsigned flags)
{
    if (inner_fd != lost_fd) {
        int fd = open_same_directory(inner_fd, "..", *holder.st, true);
        if (fd >= 0)
            return fd;
    }
    char *cut = path.text + holder.path_length;
    char kept = *cut;
    *cut = '\0';
    int fd = open_same_directory(AT_FDCWD, path.text, *holder.st, true);
    if (fd < 0)
        walk_failed(path.text, flags);
    *cut = kept;
    return fd;
}

int walk_at(int &dir_fd, const walk_holder *holder, const char *name, unsigned char type, walk_path &path,
            const walk_job &job, int depth);

// The entries of the directory name in dir_fd, examined as st: 1 when all
// went well, 0 when something failed, -1 when the directory could not be
// entered (reported). While they are visited, dir_fd is closed (unless it is
// the starting point) and opened again afterwards; it is lost_fd when that
// failed.
int walk_entries(int &dir_fd, const walk_holder *holder, const char *name, walk_path &path, struct stat &st,
                 const walk_job &job, int depth)
{
    unsigned flags = job.flags;
    int inner_fd = open_same_directory(dir_fd, name, st, follows_links_at(flags, depth));
    if (inner_fd < 0)
        return walk_failed(path.text, flags) - 1;
    char *names = read_names(inner_fd);
    if (!names) {
        int error = errno;
        close(inner_fd);
        errno = error;
        return walk_failed(path.text, flags) - 1;
    }
    if (flags & WALK_SORTED)
        names = sorted_names(names);
    if (holder) {
        close(dir_fd);
        dir_fd = lost_fd;
    }

    int result = 1;
    const walk_holder inner_holder{&st, path.length};
    for (const char *entry = names; entry[1]; entry = next_record(entry)) {
        // The directory could not be found again after a visit below it: the
        // rest of its entries are out of reach.
        if (inner_fd == lost_fd) {
            result = 0;
            break;
        }
        size_t length = enter_name(path, entry + 1);
        if (walk_at(inner_fd, &inner_holder, entry + 1, static_cast<unsigned char>(*entry), path, job, depth + 1) == 0)
            result = 0;
        leave_name(path, length);
    }
    free(names);

    if (holder) {
        dir_fd = reopen_holder(inner_fd, *holder, path, flags);
        if (dir_fd == lost_fd)
            result = 0;
    }
    if (inner_fd != lost_fd)
        close(inner_fd);
    return result;
}

// The entry name in the directory dir_fd (the holder), of the type the
// directory lists for it (DT_UNKNOWN for the starting path), known to the
// callbacks as path.
int walk_at(int &dir_fd, const walk_holder *holder, const char *name, unsigned char type, walk_path &whole,
            const walk_job &job, int depth)
{
    unsigned flags = job.flags;
    // A path the system could not look up as a whole is refused as it would
    // be: the callbacks, and whatever they hand the path to, take it whole.
    if (whole.length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return walk_failed(whole.text, flags);
    }
    // The buffer stays where it is until the walk goes below this entry.
    const char *path = whole.text;
    struct stat st;
    if (type == DT_REG && (flags & WALK_OPEN_FILES)) {
        int file_fd = open_regular_file(dir_fd, name, st);
        if (file_fd >= 0) {
            int result = job.on_file(path, &st, job.user_data, depth, walk_location{dir_fd, name, false, file_fd});
            close(file_fd);
            return result;
        }
    }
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

    // The identity checked on the way in and out, whatever a callback does
    // with its record.
    struct stat examined = st;
    int result = walk_entries(dir_fd, holder, name, whole, examined, job, depth);
    if (result < 0 || dir_fd == lost_fd)
        return 0;
    path = whole.text;
    // The record is the one taken before the contents were visited.
    if ((flags & WALK_DIR_AFTER) && call(job.on_dir, dir_fd, name, path, &st, job, depth) == 0)
        return walk_failed(path, flags);
    if (flags & WALK_DIR_LEAVE) {
        if (job.on_dir(path, &st, job.user_data, depth, walk_location{dir_fd, name, true}) == 0)
            return 0;
    }
    return result;
}

} // namespace

int recursive_action(const char *path, unsigned flags, walk_callback on_file, walk_callback on_dir,
                     void *user_data, int depth)
{
    walk_job job{flags, on_file ? on_file : walk_accept, on_dir ? on_dir : walk_accept, user_data};
    size_t length = strlen(path);
    // Room for a few levels of names before the first growth.
    walk_path whole{static_cast<char *>(xmalloc(length + 256)), length, length + 256};
    memcpy(whole.text, path, length + 1);
    int start_fd = AT_FDCWD;
    int result = walk_at(start_fd, nullptr, path, DT_UNKNOWN, whole, job, depth);
    free(whole.text);
    return result;
}
