/* Sorting strings in place. */
#pragma once

#include <stddef.h>

/* Puts the count strings into byte order (as strcmp orders them). */
void sort_strings(const char **strings, size_t count);
