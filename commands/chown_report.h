// The lines chown -v and -c print for each file, in the words of GNU chown.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

// What became of one file.
enum class chown_outcome : uint8_t {
    changed,  // an id differs from before and the change succeeded
    retained, // changed to what it was
    skipped,  // not owned as --from asks, so not changed
    failed,   // the system refused the change or the file could not be examined
};

// The ids requested (all ones: kept) and how to name them in the lines: the
// owner operand's own words where it had them, else the database names.
struct chown_target {
    uint32_t uid;
    uint32_t gid;
    const char *user_text;  // null when no owner is set
    const char *group_text; // null when no group is set
};

// One line on standard output, the name escaped as listings show names;
// old is the file as it was before the change, or null for a file that could
// not be examined.
void report_chown(const char *path, const struct stat *old, chown_outcome outcome, const chown_target &target);
