// Path components and joining.
#include "strutil.h"

#include "xfuncs.h"

#include <string.h>

// The component lookups return pointers into the caller's string, while the joining functions
// return new memory that the caller frees. concat_subpath_file is the joiner for directory
// entries: it gives null for "." and "..", which keeps a walk from looping.
const char *sv_basename(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *sv_basename(char *path)
{
    return const_cast<char *>(sv_basename(const_cast<const char *>(path)));
}

// The path "/" comes back whole, where sv_basename would give an empty string.
const char *sv_get_last_path_component_nostrip(const char *path)
{
    if (path[0] == '/' && path[1] == '\0')
        return path;
    return sv_basename(path);
}

char *sv_get_last_path_component_nostrip(char *path)
{
    return const_cast<char *>(sv_get_last_path_component_nostrip(const_cast<const char *>(path)));
}

char *last_char_is(const char *s, int c)
{
    if (!s || !*s)
        return nullptr;
    const char *last = s + strlen(s) - 1;
    return static_cast<unsigned char>(*last) == static_cast<unsigned char>(c) ? const_cast<char *>(last) : nullptr;
}

char *concat_path_file(const char *path, const char *name)
{
    if (!path)
        path = "";
    // "a/" with "//b" gives "a/b"; a null or empty path gives "/b".
    const char *separator = last_char_is(path, '/') ? "" : "/";
    while (*name == '/')
        name++;
    return xasprintf("%s%s%s", path, separator, name);
}

char *concat_subpath_file(const char *path, const char *name)
{
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return nullptr;
    return concat_path_file(path, name);
}
