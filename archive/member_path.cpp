// One spelling for each path extraction works on: the checks made on a name
// (is a link standing there, is it a directory) hold only for the entry the
// name finally reaches, and "d//", "d/." or "a/./b" reach the same entry as
// "d" and "a/b" through a lookup that may follow links on the way.
#include "archive.h"

#include "strutil.h"
#include "xfuncs.h"

#include <stdlib.h>
#include <string.h>

size_t normalise_member_path(char *path)
{
    // Components are copied down over the removed ones; kept marks the end
    // of what stays.
    size_t kept = 0;
    const char *scan = path;
    while (*scan) {
        if (*scan == '/') {
            scan++;
            continue;
        }
        size_t length = strcspn(scan, "/");
        if (length == 1 && scan[0] == '.') {
            // "." stays where it is.
        } else if (length == 2 && scan[0] == '.' && scan[1] == '.') {
            // ".." takes back the component before it, by the text alone: a
            // link standing at that component is never followed upwards. One
            // with nothing before it would leave the directory; such a path
            // names nothing to extract.
            if (kept == 0) {
                path[0] = '\0';
                return 0;
            }
            while (kept > 0 && path[kept - 1] != '/')
                kept--;
            if (kept > 0)
                kept--; // the separator before the component taken back
        } else {
            if (kept > 0)
                path[kept++] = '/';
            memmove(path + kept, scan, length);
            kept += length;
        }
        scan += length;
    }
    path[kept] = '\0';
    return kept;
}

namespace {

// Whether a component of the path is "..".
bool has_parent_component(const char *path)
{
    for (const char *at = path; (at = sv_find_substring(at, "..")); at += 2) {
        if ((at == path || at[-1] == '/') && (at[2] == '/' || at[2] == '\0'))
            return true;
    }
    return false;
}

} // namespace

char *strip_member_components(const char *path, unsigned count)
{
    // Components are counted as they stand, "." among them ("./a" less one
    // is "a"), and a run of '/' parts two of them. A path with a ".." is
    // first given its one spelling, which takes back what the ".." does.
    char *copy = xstrdup(path);
    if (has_parent_component(copy))
        normalise_member_path(copy);
    const char *rest = copy + strspn(copy, "/");
    for (; count > 0 && *rest; count--) {
        rest += strcspn(rest, "/");
        rest += strspn(rest, "/");
    }
    if (count > 0 || normalise_member_path(const_cast<char *>(rest)) == 0) {
        free(copy);
        return nullptr;
    }
    overlapping_strcpy(copy, rest);
    return copy;
}
