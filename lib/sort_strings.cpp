// Heap sort of string pointers: no extra memory, and n log n comparisons
// whatever the order the strings come in.
#include "sort_strings.h"

#include <string.h>

namespace {

// Moves the string at root down the heap of count strings until both its
// children are smaller.
void sift_down(const char **strings, size_t root, size_t count)
{
    const char *moving = strings[root];
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count)
            break;
        if (child + 1 < count && strcmp(strings[child + 1], strings[child]) > 0)
            child++;
        if (strcmp(strings[child], moving) <= 0)
            break;
        strings[root] = strings[child];
        root = child;
    }
    strings[root] = moving;
}

} // namespace

void sort_strings(const char **strings, size_t count)
{
    for (size_t root = count / 2; root-- > 0;)
        sift_down(strings, root, count);
    for (size_t end = count; end > 1;) {
        end--;
        const char *largest = strings[0];
        strings[0] = strings[end];
        strings[end] = largest;
        sift_down(strings, 0, end);
    }
}
