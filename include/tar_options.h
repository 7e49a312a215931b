/* What tar's command line decided, as the routines of the run read it. */
#pragma once

#include "name_selection.h"

#include <stdint.h>

enum class tar_operation : unsigned char { list, extract, create, append };
/* program: compress_program writes the archive, or reads it as "PROG -d". */
enum class tar_compression : unsigned char { none, gzip, bzip2, program };

/* An owner or group that --owner or --group puts in every header. */
struct tar_id_override {
    bool set;
    uint32_t id;
    const char *name; /* "" for none */
};

struct tar_options {
    tar_operation operation;
    tar_compression compression;
    const char *compress_program; /* -J, --zstd, --lzip, -Z, -I; -j on create */
    const char *archive_name;  /* "-": standard input or output */
    int listing_counter;       /* -t and -v together: 1 names, 2 long lines */
    int verbose_count;         /* -v alone */
    bool to_stdout;            /* -O */
    bool no_same_owner;        /* -o */
    bool keep_old_files;       /* -k */
    bool same_permissions;     /* -p: the archived permission bits, without the umask */
    bool dereference;          /* -h */
    bool null_separated;       /* --null: -T lists are NUL-separated */
    bool no_recursion;         /* --no-recursion: directories without their contents */
    bool touch;                /* -m: extracted files get the time of extraction */
    bool totals;               /* --totals: the bytes written, on create and append */
    bool no_overwrite_dir;     /* --no-overwrite-dir: existing directories keep their attributes */
    bool no_same_permissions;  /* --no-same-permissions: the umask applies, for root too */
    bool one_file_system;      /* --one-file-system: creation stays on each name's file system */
    bool numeric_owner;        /* --numeric-owner: headers without owner names */
    bool mtime_set;            /* --mtime: every header gets mtime */
    int64_t mtime;
    tar_id_override owner;     /* --owner */
    tar_id_override group;     /* --group */
    unsigned strip_components; /* --strip-components */
    name_selection names;      /* operands, -T lines, -C, -X and --exclude */
    bool sort_by_name;         /* --sort=name: each directory's entries in byte order */
    bool skip_old_files;       /* --skip-old-files: existing entries are left alone, silently */
    bool remove_files;         /* --remove-files: each file goes once it is in the archive */
};

/* The lines of a -T list ("-" is standard input), in order, into names:
 * empty lines are skipped, and without null_separated a line "-C DIR" is a
 * directory for the names after it. A file that cannot be opened or read
 * ends the run. */
void read_name_list(name_selection *names, const char *file, bool null_separated);
/* The non-empty lines of an -X list, as exclude patterns. */
void read_exclude_list(name_selection *names, const char *file);
/* The operands, the -C directories and the -T lists in the order they stand
 * among the words of the command line (a copy of argv taken before parsing).
 * Each list is in command-line order. */
void select_command_line(tar_options *options, char *const *words, llist *directories, llist *name_files,
                         char **operands);
/* The compression of the archive from the options that name one (-z, -j,
 * -J, --zstd, --lzip, -Z; program for -I, or null), and on create with
 * auto_compress from the archive's suffix when none is named. More than one
 * ends the run. */
void choose_tar_compression(tar_options *options, unsigned named, const char *program, bool auto_compress);
/* The bits of choose_tar_compression's named. */
enum : unsigned {
    TAR_NAMED_GZIP = 1,
    TAR_NAMED_BZIP2 = 2,
    TAR_NAMED_XZ = 4,
    TAR_NAMED_ZSTD = 8,
    TAR_NAMED_LZIP = 16,
    TAR_NAMED_COMPRESS = 32,
};
/* The warnings --warning=no-KEYWORD has silenced, by TAR_WARN_* bit: read
 * where each is printed, in the reader and the writer alike. */
extern unsigned tar_silenced_warnings;
enum : unsigned {
    TAR_WARN_ALONE_ZERO_BLOCK = 1,
    TAR_WARN_FILE_CHANGED = 2,
    TAR_WARN_FILE_IGNORED = 4,
    TAR_WARN_FILE_SHRANK = 8,
    TAR_WARN_IGNORE_ARCHIVE = 16,
};
/* One --warning argument, in command-line order; an unknown keyword ends
 * the run. */
void set_tar_warning(const char *argument);
/* The seconds since 1970 of a --mtime argument; false when it is none. */
bool parse_tar_date(const char *text, int64_t *seconds);
