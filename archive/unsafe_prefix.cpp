// Removing the leading parts of a member name that would leave the current
// directory.
#include "archive.h"

#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <stdlib.h>
#include <string.h>

bool unsafe_prefix_warned;

namespace {

// Whether the rest of a name climbs to the parent: ".." alone, or after
// nothing but "." components and slashes ("./..", ".//.."). A trailing ".."
// after a real component ("a/..") stays inside.
bool climbs_to_parent(const char *rest)
{
    for (;;) {
        while (*rest == '/')
            rest++;
        if (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\0')) {
            if (rest[1] == '\0')
                return false;
            rest += 2;
            continue;
        }
        return rest[0] == '.' && rest[1] == '.' && rest[2] == '\0';
    }
}

} // namespace

const char *strip_unsafe_prefix(const char *name)
{
    const char *rest = name;
    for (;;) {
        if (rest[0] == '/') {
            rest++;
        } else if (rest[0] == '.' && rest[1] == '.' && rest[2] == '/') {
            rest += 3;
        } else if (const char *up = sv_find_substring(rest, "/../")) {
            rest = up + 4;
        } else if (climbs_to_parent(rest)) {
            rest += strlen(rest);
        } else {
            break;
        }
    }
    if (rest != name && !unsafe_prefix_warned) {
        unsafe_prefix_warned = true;
        char *removed = xstrndup(name, static_cast<size_t>(rest - name));
        sv_error_msg("removing leading '%s' from member names", printable_name(removed, 0));
        free(removed);
    }
    return rest;
}
