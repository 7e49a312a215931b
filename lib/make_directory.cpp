// Creating a directory, optionally with every missing parent.
#include "walk.h"

#include "messages.h"
#include "strutil.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// The process creation mask, changed for the parents and put back on every
// way out.
class creation_mask {
public:
    creation_mask() = default;
    creation_mask(const creation_mask &) = delete;
    creation_mask &operator=(const creation_mask &) = delete;
    ~creation_mask() { restore(); }

    // Parents must stay writable and searchable by their owner, or the next
    // level could not be created inside them.
    void open_for_owner()
    {
        if (changed_)
            return;
        saved_ = umask(0);
        changed_ = true;
        mode_t relaxed = saved_ & ~static_cast<mode_t>(0300);
        if (relaxed)
            umask(relaxed);
    }

    void restore()
    {
        if (changed_)
            umask(saved_);
        changed_ = false;
    }

private:
    mode_t saved_ = 0;
    bool changed_ = false;
};

bool is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int sv_make_directory(char *path, long mode, int flags)
{
    if (strcmp(path, ".") == 0)
        return 0;

    creation_mask mask;
    char *scan = path;
    for (;;) {
        // The next component: the path up to and including the next run of
        // slashes, cut there; the whole path when nothing follows the run.
        char *cut = nullptr;
        char cut_char = '\0';
        if (flags & MAKE_DIR_PARENTS) {
            char *slash = strchr(scan, '/');
            if (slash) {
                while (*slash == '/')
                    slash++;
                if (*slash) {
                    cut = slash;
                    cut_char = *cut;
                    *cut = '\0';
                }
            }
        }

        if (cut)
            mask.open_for_owner();
        else
            mask.restore();

        if (mkdir(path, 0777) != 0) {
            if ((errno == EEXIST || errno == EISDIR) && (flags & MAKE_DIR_PARENTS) && is_directory(path)) {
                if (!cut)
                    return 0; // an existing directory keeps its permissions
                *cut = cut_char;
                scan = cut;
                continue;
            }
            // The text stays cut at the failing prefix. The error text is the
            // latest one: for "a/" over a regular file, that of the stat.
            mask.restore();
            sv_perror_msg("can't %s directory '%s'", "create", printable_name(path, 0));
            return -1;
        }

        if (cut) {
            *cut = cut_char;
            scan = cut;
            continue;
        }
        if (mode != -1 && chmod(path, static_cast<mode_t>(mode)) != 0) {
            sv_perror_msg("can't %s directory '%s'", "set permissions of", printable_name(path, 0));
            return -1;
        }
        return 0;
    }
}
