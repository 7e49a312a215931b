/* User and group ids and their names: cached id-to-name lookups with a
 * decimal fall-back, and the owner operands of chown. */
#pragma once

#include <stdint.h>

/* Ids to set; a caller that wants an absent part to mean "unchanged" fills
 * the fields with all ones before parsing. */
struct user_group_ids {
    uint32_t uid;
    uint32_t gid;
};

/* One cached pair; the name is NUL-terminated, at most 27 characters. */
struct id_name_entry {
    uint32_t id;
    char name[28];
};
static_assert(sizeof(id_name_entry) == 32, "cache entries are 32 bytes");

/* Entries in the order they were added; an id occurs at most once. */
struct id_name_cache {
    id_name_entry *entries;
    int count;
};

using id_to_name_fn = const char *(*)(uint32_t id);

/* The database name of an id, or the id in decimal (utoa's static buffer). */
const char *uid2uname_utoa(uint32_t uid);
const char *gid2group_utoa(uint32_t gid);
/* The cached name of id, converting and adding it on a miss. The text stays
 * valid until the next miss on the same cache. */
const char *cached_id_name(id_name_cache *cache, uint32_t id, id_to_name_fn convert);
const char *get_cached_username(uint32_t uid);
const char *get_cached_groupname(uint32_t gid);

/* Name to id, or the end of the process with "unknown user/group NAME". */
uint32_t xuser_name_to_uid(const char *name);
uint32_t xgroup_name_to_gid(const char *name);
/* A text of decimal digits only is a number; anything else is a name. */
uint32_t id_from_number_or_name(const char *text, uint32_t (*name_to_id)(const char *name));

/* OWNER[:GROUP]: 1, or 0 when a name is unknown (fields may be written). */
int resolve_user_group(user_group_ids *ids, const char *text);
void xresolve_user_group(user_group_ids *ids, const char *text);
/* OWNER, OWNER:GROUP, OWNER.GROUP, OWNER:, :GROUP ...; writes only the fields
 * the text names and may modify the text. */
void parse_chown_usergroup_or_die(user_group_ids *ids, char *text);
