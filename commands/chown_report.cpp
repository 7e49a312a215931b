// The lines chown -v and -c print for each file, in the words of GNU chown:
//   changed ownership of 'f' from OLD to NEW
//   failed to change ownership of 'f' from OLD to NEW   (or just "to NEW")
//   ownership of 'f' retained as OLD
// A file changed to what it was is "group of 'f' retained as GROUP" where only
// the group is set.
// OLD is the old owner, followed by ":GROUP" when a group is set; NEW is what
// is set, ":GROUP" alone when only the group is.
#include "chown_report.h"

#include "ids.h"
#include "strutil.h"

#include <stdio.h>

namespace {

void put(const char *text)
{
    fputs(text, stdout);
}

// The old owner, with its group when the change sets a group.
void put_old(const struct stat &old, const chown_target &target)
{
    put(get_cached_username(old.st_uid));
    if (target.group_text) {
        put(":");
        put(get_cached_groupname(old.st_gid));
    }
}

void put_new(const chown_target &target)
{
    if (target.user_text)
        put(target.user_text);
    if (target.group_text) {
        put(":");
        put(target.group_text);
    }
}

} // namespace

void report_chown(const char *path, const struct stat *old, chown_outcome outcome, const chown_target &target)
{
    const char *shown = printable_name(path, 0);
    if (outcome == chown_outcome::retained || outcome == chown_outcome::skipped) {
        bool group_alone = !target.user_text && outcome == chown_outcome::retained;
        put(group_alone ? "group of '" : "ownership of '");
        put(shown);
        put("' retained as ");
        if (group_alone)
            put(get_cached_groupname(old->st_gid));
        else
            put_old(*old, target);
    } else {
        put(outcome == chown_outcome::changed ? "changed ownership of '" : "failed to change ownership of '");
        put(shown);
        put("'");
        if (old) {
            put(" from ");
            put_old(*old, target);
        }
        put(" to ");
        put_new(target);
    }
    put("\n");
}
