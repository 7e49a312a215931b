// The shared list of strings.
#include "llist.h"

#include "xfuncs.h"

#include <stdlib.h>

void llist_add_to(llist **head, void *item)
{
    llist *node = static_cast<llist *>(xmalloc(sizeof *node));
    node->next = *head;
    node->item = static_cast<char *>(item);
    *head = node;
}

llist **llist_add_to_end(llist **head, void *item)
{
    // next is the first field, so the head cell and every next field look alike.
    while (*head)
        head = &(*head)->next;
    llist *node = static_cast<llist *>(xmalloc_zeroed(sizeof *node));
    node->item = static_cast<char *>(item);
    *head = node;
    return &node->next;
}

void *llist_pop(llist **head)
{
    llist *node = *head;
    if (!node)
        return nullptr;
    void *item = node->item;
    *head = node->next;
    free(node);
    return item;
}
