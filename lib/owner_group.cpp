// Owner operands: user and group names or numbers to ids.
#include "ids.h"

#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Decimal digits only, fitting in 32 bits; "+5", " 5" and "5x" are names.
// All ones is no id: chown(2) takes it, as the command does, for "leave this
// value as it is", so it stays a name, which no database holds.
bool parse_decimal_id(const char *text, uint32_t *id)
{
    uint32_t value = strtou_strict(text, nullptr, 10);
    if (errno || value == UINT32_MAX)
        return false;
    *id = value;
    return true;
}

} // namespace

uint32_t xuser_name_to_uid(const char *name)
{
    struct passwd *pw = getpwnam(name);
    if (!pw)
        sv_error_msg_and_die("unknown user %s", printable_name(name, 0));
    return pw->pw_uid;
}

uint32_t xgroup_name_to_gid(const char *name)
{
    struct group *gr = getgrnam(name);
    if (!gr)
        sv_error_msg_and_die("unknown group %s", printable_name(name, 0));
    return gr->gr_gid;
}

uint32_t id_from_number_or_name(const char *text, uint32_t (*name_to_id)(const char *name))
{
    uint32_t id;
    if (parse_decimal_id(text, &id))
        return id;
    return name_to_id(text);
}

int resolve_user_group(user_group_ids *ids, const char *text)
{
    const char *colon = strchr(text, ':');
    char *owner = xstrndup(text, colon ? static_cast<size_t>(colon - text) : strlen(text));

    // A numeric owner takes the primary group of its entry, if it has one.
    uint32_t id;
    bool known = true;
    if (parse_decimal_id(owner, &id)) {
        ids->uid = id;
        struct passwd *pw = getpwuid(id);
        ids->gid = pw ? pw->pw_gid : id;
    } else if (struct passwd *pw = getpwnam(owner)) {
        ids->uid = pw->pw_uid;
        ids->gid = pw->pw_gid;
    } else {
        known = false;
    }
    free(owner);
    if (!known)
        return 0;
    if (!colon)
        return 1;

    const char *group = colon + 1;
    if (parse_decimal_id(group, &id)) {
        ids->gid = id;
        return 1;
    }
    struct group *gr = getgrnam(group);
    if (!gr)
        return 0;
    ids->gid = gr->gr_gid;
    return 1;
}

void xresolve_user_group(user_group_ids *ids, const char *text)
{
    if (!resolve_user_group(ids, text))
        sv_error_msg_and_die("unknown user/group %s", printable_name(text, 0));
}

void parse_chown_usergroup_or_die(user_group_ids *ids, char *text)
{
    // The first '.' separates as a ':' would, and becomes one.
    char *separator = strchr(text, '.');
    if (separator)
        *separator = ':';
    else
        separator = strchr(text, ':');

    if (!separator) {
        ids->uid = id_from_number_or_name(text, xuser_name_to_uid);
    } else if (separator == text) {
        ids->gid = id_from_number_or_name(text + 1, xgroup_name_to_gid);
    } else {
        // "OWNER:" is OWNER with its primary group.
        if (separator[1] == '\0')
            *separator = '\0';
        xresolve_user_group(ids, text);
    }
}
