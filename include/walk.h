/* Walking a directory tree, and creating directories with their parents. */
#pragma once

#include <sys/stat.h>

enum : unsigned {
    WALK_RECURSE = 1,          /* descend into directories */
    WALK_FOLLOW_LINKS = 2,     /* stat every path (follow symbolic links) */
    WALK_FOLLOW_TOP_LINKS = 4, /* follow a symbolic link only as the starting path */
    WALK_DIR_AFTER = 8,        /* directory callback after the contents */
    WALK_QUIET = 0x20,         /* no diagnostics */
    WALK_DANGLING_OK = 0x40,   /* a dangling link goes to the file callback */
    WALK_SORTED = 0x80,        /* a directory's entries in byte order of their names */
    WALK_DIR_LEAVE = 0x100,    /* directory callback also after the contents, with leaving set */
    WALK_OPEN_FILES = 0x200,   /* regular files below the start come opened for reading */
};

/* Where the entry handed to a callback lies: a descriptor of the directory
 * holding it and its name there (AT_FDCWD and the path itself for the
 * starting path), for the *at system calls. Valid during the callback only:
 * the descriptor is closed when the walk goes below or leaves the directory.
 * The walk holds a fixed number of descriptors at any depth. */
struct walk_location {
    int dir_fd;
    const char *name;
    bool leaving = false; /* WALK_DIR_LEAVE: the directory's contents have been visited */
    /* WALK_OPEN_FILES: the regular file itself, opened read-only and
     * non-blocking without following a link, its record taken from this
     * descriptor; closed by the walk after the callback. -1 when it could not
     * be opened so (the entry was then examined by name as usual). */
    int file_fd = -1;
};

/* Callback: path, its status record, the caller's data, the depth, and where
 * the entry lies. The path too is valid during the callback only (the walk
 * reuses its memory): a callback that keeps it keeps a copy. Returns 0 for
 * failure, non-zero for success; a directory callback called before the
 * contents may return 2: success, but do not enter this directory. */
using walk_callback = int (*)(const char *path, struct stat *st, void *user_data, int depth,
                              const walk_location &at);

int walk_accept(const char *path, struct stat *st, void *user_data, int depth, const walk_location &at);

int recursive_action(const char *path, unsigned flags, walk_callback on_file, walk_callback on_dir,
                     void *user_data, int depth);

enum : int {
    MAKE_DIR_PARENTS = 4, /* create missing parents, accept existing directories */
};

/* Creates path (cut and restored component by component; left cut at the
 * failing component). mode is a permission value, or -1 for no chmod.
 * Returns 0 or -1 after one diagnostic. */
int sv_make_directory(char *path, long mode, int flags);
