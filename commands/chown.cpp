// The chown applet: the owner and group of files, and with -R of whole trees.
#include "applets.h"
#include "getopt32.h"
#include "ids.h"
#include "messages.h"
#include "walk.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Option bits, in the order of the option string.
enum : uint32_t {
    OPT_RECURSE = 1 << 0,  // R
    OPT_LINKS_SELF = 1 << 1, // h
};

using change_owner_fn = int (*)(const char *path, uid_t uid, gid_t gid);

// What every walker callback receives.
struct chown_params {
    user_group_ids ids;          // all ones: keep the current value
    change_owner_fn change_owner; // chown, or lchown with -h
};

// One path, for both walker roles; 1 on success, 0 after a diagnostic.
//
// Only a symbolic link named on the command line is followed, and only
// without -h. Everything below an operand is changed without following a
// link: following a link met inside a tree would let whoever owns the tree
// hand any file of the system to the new owner, simply by linking to it. It
// is changed by its name in the descriptor of the directory the walker holds
// open, so a directory of the path swapped for a link during the walk leads
// nowhere else either. An operand that was not a link when the walker
// examined it is changed without following one too.
//
// An id left out of the owner operand stays all ones, which the system call
// itself takes as "keep": the value kept is that of the object changed, the
// target of a followed link included (the walker's record describes the link).
int chown_one(const char *path, struct stat *st, void *user_data, int depth, const walk_location &at)
{
    const auto *params = static_cast<const chown_params *>(user_data);
    int result;
    if (depth == 0 && S_ISLNK(st->st_mode)) {
        result = params->change_owner(path, params->ids.uid, params->ids.gid);
    } else {
        result = fchownat(at.dir_fd, at.name, params->ids.uid, params->ids.gid, AT_SYMLINK_NOFOLLOW);
    }
    if (result != 0) {
        sv_simple_perror_msg(path);
        return 0;
    }
    return 1;
}

} // namespace

int run_chown(int argc, char **argv)
{
    (void)argc;
    chown_params params = {{UINT32_MAX, UINT32_MAX}, chown};

    opt_complementary = "-2";
    opt_long_options = "recursive\0" "R" "no-dereference\0" "h";
    uint32_t options = getopt32(argv, "Rh");
    if (options & OPT_LINKS_SELF)
        params.change_owner = lchown;
    argv += optind;

    // An unknown user or group ends the command before any file is touched.
    parse_chown_usergroup_or_die(&params.ids, *argv++);

    // Post-order: a directory is changed after its contents. No flag follows
    // links, so every path is examined with lstat.
    unsigned flags = WALK_DIR_AFTER;
    if (options & OPT_RECURSE)
        flags |= WALK_RECURSE;
    int status = 0;
    for (; *argv; argv++) {
        if (!recursive_action(*argv, flags, chown_one, chown_one, &params, 0))
            status = 1;
    }
    return status;
}
