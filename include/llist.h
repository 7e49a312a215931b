/* Singly linked list of strings: the list owns its nodes, not the strings. */
#pragma once

struct llist {
    llist *next;
    char *item;
};

void llist_add_to(llist **head, void *item);
/* Appends after the last node reachable from head; returns the new last
 * node's next field, from which the next append starts at once. */
llist **llist_add_to_end(llist **head, void *item);
void *llist_pop(llist **head);
