// Name filters and the pattern lookups behind them.
#include "archive.h"

#include <fnmatch.h>
#include <stddef.h>

int filter_accept_all(archive_handle *handle)
{
    return handle->member->name ? 0 : 1;
}

int filter_accept_reject_list(archive_handle *handle)
{
    const char *name = handle->member->name;
    // Exclusion wins over inclusion.
    if (find_list_entry2(handle->exclude_list, name))
        return 1;
    if (find_list_entry2(handle->include_list, name))
        return 0;
    return handle->include_list ? 1 : 0;
}

llist *find_list_entry(llist *list, const char *name)
{
    for (; list; list = list->next) {
        if (fnmatch(list->item, name, 0) == 0)
            return list;
    }
    return nullptr;
}

llist *find_list_entry2(llist *list, const char *name)
{
    // A pattern with n slashes is matched against the first n+1 components of
    // the name, so "dir" also selects everything below dir.
    char leading[4096];
    for (; list; list = list->next) {
        const char *pattern = list->item;
        unsigned pattern_slashes = 0;
        for (const char *p = pattern; *p; p++)
            pattern_slashes += *p == '/';

        size_t length = 0;
        unsigned name_slashes = 0;
        while (name[length] && length < sizeof leading - 1) {
            if (name[length] == '/' && name_slashes++ == pattern_slashes)
                break;
            leading[length] = name[length];
            length++;
        }
        leading[length] = '\0';
        if (fnmatch(pattern, leading, 0) == 0)
            return list;
    }
    return nullptr;
}
