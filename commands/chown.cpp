// The chown applet: the owner and group of files, and with -R of whole trees.
//
// The options are GNU chown's. Without -R a symbolic link operand is followed
// unless -h is given. With -R, -P (the default) follows no link at all: every
// link, an operand included, is changed itself. -H follows the links named
// as operands, and -L every link, into the directories they point to; with
// either, a link met on the way has its target changed unless -h is given.
#include "applets.h"
#include "chown_report.h"
#include "getopt32.h"
#include "ids.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"
#include "walk.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long-only options come after the ';': d --dereference, r --reference,
// F --from, p --preserve-root, n --no-preserve-root.
constexpr const char CHOWN_OPTION_STRING[] = "RhfvcHLP;dr:F:pn";
constexpr uint32_t OPT_RECURSE = option_bit(CHOWN_OPTION_STRING, 'R');
constexpr uint32_t OPT_LINKS_SELF = option_bit(CHOWN_OPTION_STRING, 'h');
constexpr uint32_t OPT_SILENT = option_bit(CHOWN_OPTION_STRING, 'f');
constexpr uint32_t OPT_VERBOSE = option_bit(CHOWN_OPTION_STRING, 'v');
constexpr uint32_t OPT_CHANGES = option_bit(CHOWN_OPTION_STRING, 'c');
constexpr uint32_t OPT_FOLLOW_TOP = option_bit(CHOWN_OPTION_STRING, 'H');
constexpr uint32_t OPT_FOLLOW_ALL = option_bit(CHOWN_OPTION_STRING, 'L');
constexpr uint32_t OPT_DEREFERENCE = option_bit(CHOWN_OPTION_STRING, 'd');
constexpr uint32_t OPT_REFERENCE = option_bit(CHOWN_OPTION_STRING, 'r');
constexpr uint32_t OPT_FROM = option_bit(CHOWN_OPTION_STRING, 'F');
constexpr uint32_t OPT_PRESERVE_ROOT = option_bit(CHOWN_OPTION_STRING, 'p');
static_assert(OPT_RECURSE && OPT_LINKS_SELF && OPT_SILENT && OPT_VERBOSE && OPT_CHANGES && OPT_FOLLOW_TOP &&
              OPT_FOLLOW_ALL && option_bit(CHOWN_OPTION_STRING, 'P') && OPT_DEREFERENCE && OPT_REFERENCE &&
              OPT_FROM && OPT_PRESERVE_ROOT && option_bit(CHOWN_OPTION_STRING, 'n'));

// Of the options that undo each other, the last one given counts.
constexpr const char CHOWN_RULES[] = "H-LP:L-HP:P-HL:h-d:d-h:v-c:c-v:p-n:n-p";

constexpr const char CHOWN_LONG_OPTIONS[] = "recursive\0" "R"
                                            "no-dereference\0" "h"
                                            "dereference\0" "d"
                                            "silent\0" "f"
                                            "quiet\0" "f"
                                            "verbose\0" "v"
                                            "changes\0" "c"
                                            "reference\0" "r"
                                            "from\0" "F"
                                            "preserve-root\0" "p"
                                            "no-preserve-root\0" "n";

// Every letter the rules and the long names refer to is one of the option
// string's: the parser would end the run at the first rule that names another
// one, and leave a long name without its letter unknown.
constexpr bool rule_letters_known(const char *rules)
{
    for (; *rules; rules++) {
        if (*rules != ':' && *rules != '-' && !option_bit(CHOWN_OPTION_STRING, *rules))
            return false;
    }
    return true;
}
static_assert(rule_letters_known(CHOWN_RULES));

constexpr bool long_letters_known(const char *names, size_t size)
{
    for (size_t at = 0; at < size && names[at];) {
        while (names[at])
            at++;
        if (!option_bit(CHOWN_OPTION_STRING, names[at + 1]))
            return false;
        at += 2;
    }
    return true;
}
static_assert(long_letters_known(CHOWN_LONG_OPTIONS, sizeof CHOWN_LONG_OPTIONS));

enum class link_walk : uint8_t {
    none,     // -P: no link is followed
    operands, // -H: links named as operands
    all,      // -L: every link
};

enum class report_level : uint8_t { none, changes, all };

// What the command line decided.
struct chown_options {
    bool recurse;
    bool dereference; // change what a link points to rather than the link
    bool silent;
    bool preserve_root;
    link_walk links;   // with recurse only
    report_level report;
    const char *reference; // --reference=RFILE, or null
    char *from;            // --from=[OWNER][:GROUP], or null
};

// The options, or the end of the process with a usage message.
chown_options parse_chown_options(char **argv)
{
    chown_options options{};
    opt_complementary = CHOWN_RULES;
    opt_long_options = CHOWN_LONG_OPTIONS;
    uint32_t mask = getopt32(argv, CHOWN_OPTION_STRING, &options.reference, &options.from);
    options.recurse = mask & OPT_RECURSE;
    options.silent = mask & OPT_SILENT;
    options.preserve_root = mask & OPT_PRESERVE_ROOT;
    options.report = mask & OPT_VERBOSE ? report_level::all : mask & OPT_CHANGES ? report_level::changes : report_level::none;
    options.links = !options.recurse           ? link_walk::none
                    : mask & OPT_FOLLOW_ALL ? link_walk::all
                    : mask & OPT_FOLLOW_TOP ? link_walk::operands
                                            : link_walk::none;
    // -R -P changes links themselves: there is no target it could reach
    // without following a link.
    if (options.recurse && options.links == link_walk::none) {
        if (mask & OPT_DEREFERENCE)
            sv_error_msg_and_die("-R --dereference requires either -H or -L");
        options.dereference = false;
    } else {
        options.dereference = !(mask & OPT_LINKS_SELF);
    }
    return options;
}

// Ids that match every file.
constexpr user_group_ids ANY_IDS = {UINT32_MAX, UINT32_MAX};

// A directory of a -L walk, changed once its contents are done.
struct pending_directory {
    char *path;
    struct stat st;
    int depth;
};

// The state of one command: what to set, the filter, the options, and
// whether anything failed.
struct chown_job {
    const chown_options &options;
    chown_target target;
    user_group_ids from;
    int status;
    // -L only: the directories from the operand down to the entry being
    // visited, by depth, waiting for their contents to be done.
    struct pending_directory *pending;
    int pending_count;
    int pending_capacity;
    // --preserve-root: the identity of "/".
    dev_t root_dev;
    ino_t root_ino;
    // The database names of ids set but not named (see name_target).
    char implied_user[sizeof(id_name_entry::name)];
    char implied_group[sizeof(id_name_entry::name)];
};

bool follows_links_at(const chown_options &options, int depth)
{
    return options.links == link_walk::all || (depth == 0 && options.links != link_walk::none) ||
           (depth == 0 && !options.recurse && options.dereference);
}

bool matches(uint32_t wanted, uint32_t id)
{
    return wanted == UINT32_MAX || wanted == id;
}

// One entry, for every walker role; the walk goes on whatever happens, so
// every result is 1 and a failure is kept in the job.
//
// An entry is opened by its name in the directory the walker holds open, so
// a directory of the path swapped for a link during the walk leads nowhere
// else, and it is changed through that descriptor. What the --from test and
// the report look at is what the walker saw (or, where a link is followed,
// what the descriptor reached); a name that holds another file by the time
// it is opened is passed over, as the file examined is no longer there. A
// link's target is reached only where the options ask for it, and an entry
// that was not a link when the walker examined it is changed without
// following one. An id left out stays all ones, which chown(2) takes as
// "keep": the value kept is that of the object changed.
int chown_one(const char *path, struct stat *st, void *user_data, int depth, const walk_location &at)
{
    auto &job = *static_cast<chown_job *>(user_data);
    const chown_options &options = job.options;
    bool link = S_ISLNK(st->st_mode);
    bool follow = options.dereference && (link || follows_links_at(options, depth));
    // A path descriptor: no permission on the file is needed, and a link not
    // followed is the link itself.
    int fd = openat(at.dir_fd, at.name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0) {
        // Gone, or a link to nothing or to what cannot be examined.
        if (!options.silent)
            sv_simple_perror_msg(printable_name(path, 0));
        if (options.report == report_level::all)
            report_chown(path, st, chown_outcome::failed, job.target);
        job.status = 1;
        if (fd >= 0)
            close(fd);
        return 1;
    }
    const struct stat *now = follow && link ? &opened : st;
    // With -h under -H or -L the walker saw a link's target and the link is
    // changed: there is no identity of the link to compare.
    bool same = now == &opened || (opened.st_dev == st->st_dev && opened.st_ino == st->st_ino) ||
                (S_ISLNK(opened.st_mode) && !link);

    chown_outcome outcome = chown_outcome::skipped;
    if (same && matches(job.from.uid, now->st_uid) && matches(job.from.gid, now->st_gid)) {
        outcome = chown_outcome::retained;
        if (fchownat(fd, "", job.target.uid, job.target.gid, AT_EMPTY_PATH) != 0) {
            if (!options.silent)
                sv_simple_perror_msg(printable_name(path, 0));
            job.status = 1;
            outcome = chown_outcome::failed;
        } else if (!matches(job.target.uid, now->st_uid) || !matches(job.target.gid, now->st_gid)) {
            outcome = chown_outcome::changed;
        }
    }
    close(fd);
    if (options.report == report_level::all ||
        (options.report == report_level::changes && outcome == chown_outcome::changed))
        report_chown(path, now, outcome, job.target);
    return 1;
}

bool is_root_directory(const chown_job &job, const struct stat &st)
{
    return job.options.preserve_root && S_ISDIR(st.st_mode) && st.st_dev == job.root_dev && st.st_ino == job.root_ino;
}

// GNU's refusal of "/" under --preserve-root, naming the spelling used.
void refuse_root(const char *path)
{
    sv_error_msg("it is dangerous to operate recursively on '%s'%s", printable_name(path, 0),
                 strcmp(path, "/") == 0 ? "" : " (same as '/')");
    sv_error_msg("use --no-preserve-root to override this failsafe");
}

// -L: the walk goes through every link, so a link may lead back to a
// directory the walk is inside; such a directory is changed but not entered
// again. To notice one, the walker shows each directory before its contents
// and the change waits until the contents are done: the walk has moved back
// up to the directory's depth, or ended. Those changes go by path, following
// links (or not, with -h) as every step of a -L walk does.
void change_pending_directories(chown_job &job, int depth)
{
    while (job.pending_count > depth) {
        pending_directory &directory = job.pending[--job.pending_count];
        chown_one(directory.path, &directory.st, &job, directory.depth, walk_location{AT_FDCWD, directory.path});
        free(directory.path);
    }
}

// The callback of a -L walk, for both roles.
int chown_following_links(const char *path, struct stat *st, void *user_data, int depth, const walk_location &at)
{
    auto &job = *static_cast<chown_job *>(user_data);
    change_pending_directories(job, depth);
    if (!S_ISDIR(st->st_mode))
        return chown_one(path, st, user_data, depth, at);
    if (is_root_directory(job, *st)) {
        refuse_root(path);
        job.status = 1;
        return 2;
    }
    // What is pending now are the directories this one lies in.
    for (int i = 0; i < job.pending_count; i++) {
        if (job.pending[i].st.st_dev == st->st_dev && job.pending[i].st.st_ino == st->st_ino)
            return chown_one(path, st, user_data, depth, at) ? 2 : 0;
    }
    if (job.pending_count == job.pending_capacity) {
        job.pending_capacity = job.pending_capacity * 2 + 16;
        job.pending = static_cast<pending_directory *>(
            xrealloc(job.pending, static_cast<size_t>(job.pending_capacity) * sizeof *job.pending));
    }
    job.pending[job.pending_count++] = {xstrdup(path), *st, depth};
    return 1;
}

// The names the -v and -c lines show for what is set: the operand's words
// (after the parser's rewriting: "OWNER:GROUP", "OWNER" or ":GROUP", cut in
// place), and the database names of the ids the operand implies without
// naming them (OWNER: and --reference), copied out of the caches, whose
// entries move as they grow.
void name_target(chown_job &job, char *spec)
{
    chown_target &target = job.target;
    char *separator = spec ? strchr(spec, ':') : nullptr;
    if (separator) {
        *separator = '\0';
        target.group_text = separator + 1;
    }
    if (spec && spec[0])
        target.user_text = spec;
    if (!target.user_text && target.uid != UINT32_MAX)
        target.user_text = safe_strncpy(job.implied_user, get_cached_username(target.uid), sizeof job.implied_user);
    if (!target.group_text && target.gid != UINT32_MAX)
        target.group_text =
            safe_strncpy(job.implied_group, get_cached_groupname(target.gid), sizeof job.implied_group);
}

// --from's ids, parsed in place; an empty text or ":" matches every file.
user_group_ids parse_from(char *text)
{
    user_group_ids from = ANY_IDS;
    if (text && text[0] && strcmp(text, ":") != 0)
        parse_chown_usergroup_or_die(&from, text);
    return from;
}

// The walk over one operand; the operand's result goes into the job.
void chown_operand(chown_job &job, const char *path)
{
    const chown_options &options = job.options;
    // An operand that is not there is reported here, so that -v can list it
    // as GNU does; a link to nothing is there, and left to the change.
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (!options.silent)
            sv_simple_perror_msg(printable_name(path, 0));
        if (options.report == report_level::all)
            report_chown(path, nullptr, chown_outcome::failed, job.target);
        job.status = 1;
        return;
    }
    if (options.recurse && options.preserve_root) {
        // With -H and -L an operand link to "/" is "/"; one that leads
        // nowhere stays a link, and no directory.
        if (options.links != link_walk::none && S_ISLNK(st.st_mode))
            stat(path, &st);
        if (is_root_directory(job, st)) {
            refuse_root(path);
            job.status = 1;
            return;
        }
    }
    unsigned flags = options.silent ? unsigned{WALK_QUIET} : 0u;
    walk_callback callback = chown_one;
    if (options.recurse)
        flags |= WALK_RECURSE;
    if (options.links == link_walk::all) {
        flags |= WALK_FOLLOW_LINKS | WALK_DANGLING_OK;
        callback = chown_following_links;
    } else {
        // Post-order: a directory is changed after its contents.
        flags |= WALK_DIR_AFTER;
        if (follows_links_at(options, 0))
            flags |= WALK_FOLLOW_TOP_LINKS | WALK_DANGLING_OK;
    }
    if (!recursive_action(path, flags, callback, callback, &job, 0))
        job.status = 1;
    change_pending_directories(job, 0);
}

[[noreturn]] void missing_operand(const char *after)
{
    if (after)
        sv_error_msg("missing operand after '%s'", printable_name(after, 0));
    else
        sv_error_msg("missing operand");
    show_usage_and_die();
}

} // namespace

int run_chown(int argc, char **argv)
{
    (void)argc;
    const chown_options options = parse_chown_options(argv);
    argv += optind;

    chown_job job{options, {UINT32_MAX, UINT32_MAX, nullptr, nullptr}, ANY_IDS, 0, nullptr, 0, 0, dev_t{}, ino_t{}, {}, {}};
    char *spec = nullptr;
    if (options.reference) {
        if (!*argv)
            missing_operand(nullptr);
        struct stat st;
        if (stat(options.reference, &st) != 0)
            sv_perror_msg_and_die("failed to get attributes of '%s'", printable_name(options.reference, 0));
        job.target.uid = st.st_uid;
        job.target.gid = st.st_gid;
    } else {
        if (!argv[0] || !argv[1])
            missing_operand(argv[0]);
        // An unknown user or group ends the command before any file is touched.
        spec = *argv++;
        user_group_ids ids = ANY_IDS;
        parse_chown_usergroup_or_die(&ids, spec);
        job.target.uid = ids.uid;
        job.target.gid = ids.gid;
    }
    job.from = parse_from(options.from);
    if (options.report != report_level::none)
        name_target(job, spec);
    if (options.preserve_root) {
        struct stat root;
        if (lstat("/", &root) == 0) {
            job.root_dev = root.st_dev;
            job.root_ino = root.st_ino;
        }
    }

    for (; *argv; argv++)
        chown_operand(job, *argv);
    free(job.pending);
    return job.status;
}
