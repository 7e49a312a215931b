// Id-to-name conversion for users and groups, cached per distinct id.
#include "ids.h"

#include "strutil.h"
#include "xfuncs.h"

#include <grp.h>
#include <pwd.h>

namespace {
id_name_cache user_cache;
id_name_cache group_cache;
} // namespace

const char *uid2uname_utoa(uint32_t uid)
{
    struct passwd *pw = getpwuid(uid);
    return pw ? pw->pw_name : utoa(uid);
}

const char *gid2group_utoa(uint32_t gid)
{
    struct group *gr = getgrgid(gid);
    return gr ? gr->gr_name : utoa(gid);
}

// A linear scan suits the handful of distinct owners a tree usually has.
const char *cached_id_name(id_name_cache *cache, uint32_t id, id_to_name_fn convert)
{
    for (int i = 0; i < cache->count; i++) {
        if (cache->entries[i].id == id)
            return cache->entries[i].name;
    }
    // Grows by four entries whenever the count reaches a multiple of four.
    cache->entries = xrealloc_vector(cache->entries, 2, cache->count);
    id_name_entry *entry = &cache->entries[cache->count++];
    entry->id = id;
    safe_strncpy(entry->name, convert(id), sizeof entry->name);
    return entry->name;
}

const char *get_cached_username(uint32_t uid)
{
    return cached_id_name(&user_cache, uid, uid2uname_utoa);
}

const char *get_cached_groupname(uint32_t gid)
{
    return cached_id_name(&group_cache, gid, gid2group_utoa);
}
