// tar --warning=KEYWORD: GNU's keywords, each with "no-" to silence the
// warnings it names; "all" and "none" for every one.
#include "messages.h"
#include "strutil.h"
#include "tar_options.h"

#include <string.h>

unsigned tar_silenced_warnings;

namespace {

// GNU tar's keywords, in its order, each ending with its NUL (one string, no
// table of pointers). The first ones are those this tar prints, by
// TAR_WARN_* bit; the rest name warnings it never gives.
constexpr char warning_keywords[] = "alone-zero-block\0file-changed\0file-ignored\0file-shrank\0ignore-archive\0"
                                    "bad-dumpdir\0cachedir\0contiguous-cast\0file-removed\0file-unchanged\0"
                                    "filename-with-nuls\0ignore-newer\0new-directory\0rename-directory\0"
                                    "symlink-cast\0timestamp\0unknown-cast\0unknown-keyword\0xdev\0"
                                    "decompress-program\0existing-file\0xattr-write\0record-size\0failed-read\0"
                                    "all\0none";

} // namespace

void set_tar_warning(const char *argument)
{
    bool silence = strncmp(argument, "no-", 3) == 0;
    const char *keyword = silence ? argument + 3 : argument;
    unsigned index = 0;
    for (const char *name = warning_keywords; name < warning_keywords + sizeof warning_keywords;
         name += strlen(name) + 1, index++) {
        if (strcmp(name, keyword) != 0)
            continue;
        unsigned bits = index < 5 ? 1u << index : 0;
        if (strcmp(keyword, "all") == 0 || strcmp(keyword, "none") == 0) {
            bits = ~0u;
            silence = silence != (keyword[0] == 'n');
        }
        tar_silenced_warnings = silence ? tar_silenced_warnings | bits : tar_silenced_warnings & ~bits;
        return;
    }
    sv_error_msg_and_die("invalid argument '%s' for '--warning'", printable_name(argument, 0));
}
