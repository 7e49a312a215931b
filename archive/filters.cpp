// Name filters over the handle's lists, and the pattern lookups behind them.
#include "archive.h"

#include "pattern_match.h"

#include <stddef.h>
#include <string.h>

int filter_accept_all(archive_handle *handle)
{
    return handle->member->name ? 0 : 1;
}

int filter_accept_reject_list(archive_handle *handle)
{
    const char *name = handle->member->name;
    // Exclusion wins over inclusion.
    for (const llist *entry = handle->exclude_list; entry; entry = entry->next) {
        if (exclude_pattern_matches(entry->item, name))
            return 1;
    }
    if (find_list_entry2(handle->include_list, name))
        return 0;
    return handle->include_list ? 1 : 0;
}

llist *find_list_entry(llist *list, const char *name)
{
    for (; list; list = list->next) {
        if (wildcard_match(list->item, name, strlen(name)))
            return list;
    }
    return nullptr;
}

llist *find_list_entry2(llist *list, const char *name)
{
    for (; list; list = list->next) {
        if (member_operand_matches(list->item, name))
            return list;
    }
    return nullptr;
}
