/* Singly linked list of strings: the list owns its nodes, not the strings. */
#pragma once

struct llist {
    llist *next;
    char *item;
};

void llist_add_to(llist **head, void *item);
void llist_add_to_end(llist **head, void *item);
void *llist_pop(llist **head);
