// The names of a tar run, the -C directories they are taken from, and the
// exclude patterns.
#include "name_selection.h"

#include "messages.h"
#include "pattern_match.h"
#include "strutil.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// FNV-1a, extended one byte at a time as a member's name is scanned.
constexpr uint32_t HASH_START = 2166136261u;

uint32_t hash_byte(uint32_t hash, unsigned char c)
{
    return (hash ^ c) * 16777619u;
}

uint32_t hash_text(const char *text)
{
    uint32_t hash = HASH_START;
    for (; *text; text++)
        hash = hash_byte(hash, static_cast<unsigned char>(*text));
    return hash;
}

// Room for one more element in a growing array.
template <typename T>
void reserve_one(T **array, uint32_t count, uint32_t *room)
{
    if (count < *room)
        return;
    if (*room > UINT32_MAX / 4 / sizeof(T))
        sv_error_msg_and_die("out of memory");
    *room = *room ? *room * 2 : 16;
    *array = static_cast<T *>(xrealloc(*array, size_t{*room} * sizeof(T)));
}

// Marks the name found and keeps the lower of two entry indexes.
void note_match(name_selection *selection, uint32_t index, int64_t *first)
{
    selection->names[index].found = true;
    if (*first < 0 || index < *first)
        *first = index;
}

// The literal names equal to the first length bytes of the member's name.
void match_literal(name_selection *selection, const char *name, size_t length, uint32_t hash, int64_t *first)
{
    for (uint32_t at = selection->buckets[hash & selection->bucket_mask]; at;) {
        name_entry &entry = selection->names[at - 1];
        if (strncmp(entry.name, name, length) == 0 && entry.name[length] == '\0')
            note_match(selection, at - 1, first);
        at = entry.next_same;
    }
}

void change_directory(const char *dir)
{
    if (chdir(dir) != 0)
        sv_perror_msg_and_die("chdir(%s)", printable_name(dir, 0));
}

} // namespace

void select_init(name_selection *selection)
{
    *selection = name_selection{};
    selection->start_fd = -1;
}

void select_add_name(name_selection *selection, const char *name)
{
    reserve_one(&selection->names, selection->name_count, &selection->name_room);
    selection->names[selection->name_count++] = name_entry{name, selection->directory_count, 0, false};
}

void select_add_directory(name_selection *selection, const char *dir)
{
    reserve_one(&selection->directories, selection->directory_count, &selection->directory_room);
    selection->directories[selection->directory_count++] = dir;
}

void select_add_exclude(name_selection *selection, const char *pattern)
{
    llist_add_to(&selection->excludes, const_cast<char *>(pattern));
}

void select_index_names(name_selection *selection)
{
    uint32_t buckets = 16;
    while (buckets < selection->name_count * 2u && buckets < (1u << 30))
        buckets *= 2;
    selection->bucket_mask = buckets - 1;
    selection->buckets = static_cast<uint32_t *>(xmalloc_zeroed(size_t{buckets} * sizeof(uint32_t)));
    selection->wildcard_names = static_cast<uint32_t *>(xmalloc((size_t{selection->name_count} + 1) * sizeof(uint32_t)));
    // Inserted from the last, so that every chain is in list order.
    for (uint32_t i = selection->name_count; i-- > 0;) {
        name_entry &entry = selection->names[i];
        if (!selection->literal_names && has_wildcards(entry.name)) {
            selection->wildcard_names[selection->wildcard_count++] = i;
            continue;
        }
        uint32_t &bucket = selection->buckets[hash_text(entry.name) & selection->bucket_mask];
        entry.next_same = bucket;
        bucket = i + 1;
    }
}

int64_t select_member(name_selection *selection, const char *member_name)
{
    int64_t first = -1;
    // A literal name with n '/'s equals the member's name up to its
    // (n+1)-th '/' or its end.
    // With whole names only, the one candidate is the name without a
    // directory's trailing '/'.
    size_t whole = strlen(member_name);
    while (whole > 1 && member_name[whole - 1] == '/')
        whole--;
    uint32_t hash = HASH_START;
    size_t length = 0;
    for (;; length++) {
        char c = member_name[length];
        if ((c == '/' || c == '\0') && length > 0 && (!selection->whole_names || length == whole))
            match_literal(selection, member_name, length, hash, &first);
        if (c == '\0')
            break;
        hash = hash_byte(hash, static_cast<unsigned char>(c));
    }
    for (uint32_t i = selection->wildcard_count; i-- > 0;) {
        uint32_t index = selection->wildcard_names[i];
        const char *pattern = selection->names[index].name;
        if (selection->whole_names ? wildcard_match(pattern, member_name, whole)
                                   : member_operand_matches(pattern, member_name))
            note_match(selection, index, &first);
    }
    // A pattern that matches the whole name of a member taken is found too,
    // though it did not select it ("*.txt" of "dir/a.txt" taken by "dir").
    for (uint32_t i = 0; first >= 0 && i < selection->wildcard_count; i++) {
        name_entry &entry = selection->names[selection->wildcard_names[i]];
        if (!entry.found && wildcard_match(entry.name, member_name, whole))
            entry.found = true;
    }
    return first;
}

bool select_excludes(const name_selection *selection, const char *name)
{
    for (const llist *entry = selection->excludes; entry; entry = entry->next) {
        if (exclude_pattern_matches(entry->item, name))
            return true;
    }
    return false;
}

const char *select_first_missing(name_selection *selection)
{
    for (uint32_t i = 0; i < selection->name_count; i++) {
        const name_entry &entry = selection->names[i];
        if (!entry.found && !select_excludes(selection, entry.name))
            return entry.name;
    }
    return nullptr;
}

void select_enter_directory(name_selection *selection, uint32_t directory)
{
    uint32_t current = selection->current_directory;
    if (directory == current)
        return;
    if (directory < current) {
        // Back to an absolute -C, or to the start, and forward from there.
        uint32_t from = directory;
        while (from > 0 && selection->directories[from - 1][0] != '/')
            from--;
        if (from > 0) {
            change_directory(selection->directories[from - 1]);
        } else if (fchdir(selection->start_fd) != 0) {
            sv_simple_perror_msg_and_die("fchdir");
        }
        current = from;
    } else if (selection->start_fd < 0) {
        // Kept for coming back; the first move is always forward. A path
        // descriptor needs no read permission on the directory.
        selection->start_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    for (; current < directory; current++)
        change_directory(selection->directories[current]);
    selection->current_directory = directory;
}
