/* What tar's command line decided, as the routines of the run read it. */
#pragma once

#include "name_selection.h"

enum class tar_operation : unsigned char { list, extract, create };
enum class tar_compression : unsigned char { none, gzip, bzip2 };

struct tar_options {
    tar_operation operation;
    tar_compression compression;
    const char *archive_name;  /* "-": standard input or output */
    int listing_counter;       /* -t and -v together: 1 names, 2 long lines */
    int verbose_count;         /* -v alone */
    bool to_stdout;            /* -O */
    bool no_same_owner;        /* -o */
    bool keep_old_files;       /* -k */
    bool same_permissions;     /* -p: the archived permission bits, without the umask */
    bool dereference;          /* -h */
    bool null_separated;       /* --null: -T lists are NUL-separated */
    unsigned strip_components; /* --strip-components */
    name_selection names;      /* operands, -T lines, -C, -X and --exclude */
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
