// Fuzz target: a -T list read into a name selection, and members selected
// from it. The first byte picks newline or NUL separation; the rest is the
// list's file. Every entry must be a non-empty piece of the input, the -C
// lines must become directories (newline lists only), and for member names
// made from the entries the hashed lookup of select_member must give the same
// first index as trying every entry with member_operand_matches in order.
#include "name_selection.h"
#include "pattern_match.h"
#include "tar_options.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void check_lookup(name_selection *names, const std::string &member)
{
    int64_t expected = -1;
    for (uint32_t i = 0; i < names->name_count && expected < 0; i++) {
        if (member_operand_matches(names->names[i].name, member.c_str()))
            expected = i;
    }
    if (select_member(names, member.c_str()) != expected)
        abort();
    if (expected >= 0 && !names->names[expected].found)
        abort();
}

} // namespace

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:read_name_list\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    bool null_separated = data[0] & 1;
    static char path[64];
    if (!path[0])
        snprintf(path, sizeof path, "/tmp/name_list_fuzz.%d", static_cast<int>(getpid()));
    FILE *file = fopen(path, "wb");
    if (!file)
        abort();
    fwrite(data + 1, 1, size - 1, file);
    fclose(file);

    name_selection names;
    select_init(&names);
    read_name_list(&names, path, null_separated);
    unlink(path);
    select_index_names(&names);

    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    for (uint32_t i = 0; i < names.name_count; i++) {
        const char *name = names.names[i].name;
        if (!name[0] || text.find(name) == std::string::npos)
            abort();
        if (names.names[i].directory > names.directory_count)
            abort();
    }
    if (null_separated && names.directory_count != 0)
        abort();
    for (uint32_t i = 0; i < names.directory_count; i++) {
        if (text.find(names.directories[i]) == std::string::npos)
            abort();
    }

    // Members: each entry as it is, with a component below it, with a
    // trailing '/', and each line of the input as it stood.
    std::vector<std::string> members;
    for (uint32_t i = 0; i < names.name_count && i < 32; i++) {
        std::string name = names.names[i].name;
        members.push_back(name);
        members.push_back(name + "/x");
        members.push_back(name + "/");
    }
    char separator = null_separated ? '\0' : '\n';
    for (size_t start = 0; start < text.size() && members.size() < 96;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        members.push_back(std::string(text.c_str() + start, strnlen(text.c_str() + start, end - start)));
        start = end + 1;
    }
    for (const std::string &member : members)
        check_lookup(&names, member);

    for (uint32_t i = 0; i < names.name_count; i++)
        free(const_cast<char *>(names.names[i].name));
    // A directory from a "-CDIR" line lies inside that line's memory, which
    // the selection does not keep (tar holds it for the whole run): the
    // directories are left to the leak suppression above.
    free(names.names);
    free(names.directories);
    free(names.buckets);
    free(names.wildcard_names);
    return 0;
}
