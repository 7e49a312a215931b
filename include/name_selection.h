/* The names a tar run works on: the member operands in their order (command
 * line and -T lines), each with the -C directory it is taken from, and the
 * exclude patterns. Creation stores the names in order; listing and
 * extraction ask which name selects each member. Lookups of names without
 * wildcards go through a hash of the name's leading components, so a member
 * costs the number of its components plus the number of wildcard names,
 * however many names there are. */
#pragma once

#include "llist.h"

#include <stddef.h>
#include <stdint.h>

struct name_entry {
    const char *name;   /* one trailing '/' cut, unless it is the whole name */
    uint32_t directory; /* the number of -C before it: 0 is the starting directory */
    uint32_t next_same; /* the next entry of the same hash bucket, plus one; 0 ends */
    bool found;         /* it selected a member, or an exclude pattern matches it */
};

struct name_selection {
    name_entry *names;
    uint32_t name_count;
    uint32_t name_room;
    const char **directories; /* the -C arguments in order; directory k is directories[k - 1] */
    uint32_t directory_count;
    uint32_t directory_room;
    llist *excludes;
    bool whole_names;   /* --no-recursion: a name selects no member below it */
    bool literal_names; /* --no-wildcards: names are no patterns */
    /* Built by select_index_names: literal names by hash (first entry plus
     * one), and the entries with wildcards. */
    uint32_t *buckets;
    uint32_t bucket_mask;
    uint32_t *wildcard_names;
    uint32_t wildcard_count;
    /* Which directory is the current one, and a descriptor of the starting
     * one to come back to. */
    uint32_t current_directory;
    int start_fd;
};

/* An empty selection, in the starting directory. */
void select_init(name_selection *selection);
/* A name for the directory given last. */
void select_add_name(name_selection *selection, const char *name);
/* A -C: the names added after it are taken from dir, relative to the one
 * before. */
void select_add_directory(name_selection *selection, const char *dir);
void select_add_exclude(name_selection *selection, const char *pattern);
/* After the last name, before the first select_member. */
void select_index_names(name_selection *selection);

/* The first name that selects the member (see member_operand_matches); every
 * name that does is marked found, and when one does, so is every pattern
 * matching the member's whole name. -1 when none does. */
int64_t select_member(name_selection *selection, const char *member_name);
/* Whether an exclude pattern matches the name. */
bool select_excludes(const name_selection *selection, const char *name);
/* The first name neither found nor excluded, or null. */
const char *select_first_missing(name_selection *selection);

/* Makes directory (0..directory_count) the current one, each -C taken
 * relative to the one before; a directory that cannot be entered ends the
 * run with "chdir(%s)". Going forward costs the -C in between; going back
 * starts again from the starting directory or the last absolute -C. */
void select_enter_directory(name_selection *selection, uint32_t directory);
